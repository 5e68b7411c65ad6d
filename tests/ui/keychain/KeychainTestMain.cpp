// The keychain ui test program's entry: one Qt application, whose event loop brings the
// answers of the forms' keychain threads back to them.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
