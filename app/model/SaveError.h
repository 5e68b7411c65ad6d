#pragma once
#include <string>

#include "core/common/Error.h"

namespace mossferry {

/// A change a job made to its project did not reach the document: the background write of it
/// failed. The description is the write's failure ("Couldn't save project: …").
class SaveError : public Error {
public:
    using Error::Error;
};

}  // namespace mossferry
