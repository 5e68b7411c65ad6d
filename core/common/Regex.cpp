// Wraps PCRE2's 8-bit library for compiling patterns and searching with them. A `Regex` and its
// searches share one compiled `Code`, which is freed when the last of them goes. Each `Search`
// owns the match data that `find` fills and the other methods read, so results hold only until the
// next `find`.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/common/Regex.h"

#include <pcre2.h>

#include <new>
#include <stdexcept>

namespace mossferry {

// Owns the compiled pattern, hence no copying: two owners would free it twice. When JIT
// compilation fails, `jit` is false and searches use the interpreter.
struct Regex::Code {
    explicit Code(pcre2_code* code) : code(code), jit(pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    pcre2_code* code;
    bool jit;
};

struct Regex::Search::Data {
    struct Free {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    std::unique_ptr<pcre2_match_data, Free> match;
};

namespace {

// Returns null for a pattern that does not compile, leaving each caller to choose between throwing
// and an absent value. UTF mode is not switched on, so "." matches one byte, not one character.
pcre2_code* compile(std::string_view pattern, std::uint32_t flags) {
    std::uint32_t options = 0;
    if (flags & Regex::caseless) options |= PCRE2_CASELESS;
    if (flags & Regex::dotAll) options |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                         nullptr);
}

}  // namespace

Regex::Regex(std::string_view pattern, std::uint32_t flags) {
    pcre2_code* code = compile(pattern, flags);
    if (!code) throw std::logic_error("Regex: a pattern of the program does not compile: " + std::string(pattern));
    code_ = std::make_shared<const Code>(code);
}

std::optional<Regex> Regex::compiled(std::string_view pattern, std::uint32_t flags) {
    pcre2_code* code = compile(pattern, flags);
    if (!code) return std::nullopt;
    Regex regex;
    regex.code_ = std::make_shared<const Code>(code);
    return regex;
}

std::vector<std::string> Regex::groupNames() const {
    std::uint32_t count = 0, entrySize = 0, groups = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // Slot 0 is the whole match, hence the extra one: "(?<year>\d+)-(\d+)" gives "", "year", "".
    std::vector<std::string> names(groups + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each entry is the group's number in two bytes, then its name.
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
        // The number is stored high byte first: bytes 1 and 4 mean group 260.
        const auto number = static_cast<std::size_t>((entry[0] << 8) | entry[1]);
        if (number < names.size()) names[number] = reinterpret_cast<const char*>(entry + 2);
    }
    return names;
}

Regex::Search::Search(const Regex& regex) : code_(regex.code_), data_(std::make_unique<Data>()) {
    // Sized from the pattern, so there is room for the offsets of every group it has.
    data_->match.reset(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data_->match) throw std::bad_alloc();
}

Regex::Search::~Search() = default;

bool Regex::Search::find(std::string_view subject, std::size_t start) {
    subject_ = subject;
    // Cleared first, so that after a failed search `took` is false and `group` is empty for every
    // number.
    count_ = 0;
    // A start equal to the size is allowed, since an empty match can lie at the very end. After an
    // empty match the caller must move `start` on, or the same match is found again.
    if (start > subject.size()) return false;
    const auto bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int found = code_->jit
                          ? pcre2_jit_match(code_->code, bytes, subject.size(), start, 0, data_->match.get(), nullptr)
                          : pcre2_match(code_->code, bytes, subject.size(), start, 0, data_->match.get(), nullptr);
    if (found <= 0) return false;
    // PCRE2 returns the highest group set plus one: "(a)|(b)" gives 2 on "a" and 3 on "b".
    count_ = static_cast<std::size_t>(found);
    return true;
}

// Meaningful only after `find` has returned true; unlike `group`, this does not check.
std::size_t Regex::Search::start() const { return pcre2_get_ovector_pointer(data_->match.get())[0]; }

std::size_t Regex::Search::end() const { return pcre2_get_ovector_pointer(data_->match.get())[1]; }

bool Regex::Search::took(std::size_t number) const {
    // Both tests are needed. With "(a)|(b)" on "a", group 2 lies beyond the count; on "b", group 1
    // lies within it but is unset.
    return number < count_ && pcre2_get_ovector_pointer(data_->match.get())[2 * number] != PCRE2_UNSET;
}

std::string_view Regex::Search::group(std::size_t number) const {
    if (!took(number)) return {};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->match.get());
    // Offsets come in pairs of start and end, so group 2 uses entries 4 and 5.
    return subject_.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number]);
}

}  // namespace mossferry
