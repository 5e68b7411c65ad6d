/*
 * Checks how much of an original text survives in a new one. The constructor takes the new text
 * and of() takes the original, returning the kept share of the original's words and the passages
 * that went missing. Three shared sentences are reordered, altered or padded to build both sides,
 * so rewording them can break the expected numbers.
 */
#include "core/site/TextCoverage.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

const std::string opening = "Margaret Penrose opened the bakery in 1962 with one oven and a handcart.";
const std::string team = "Her grandchildren still bake here every night, from ten until the shop opens at six.";
const std::string quote = "The best loaf on the coast, said the Porthaven Gazette in its very first review.";

TEST(TextCoverageTest, ReorderedAndRewrappedTextIsKept) {
    const auto result = TextCoverage(quote + "\n\n" + team + "\n" + opening).of(opening + " " + team + " " + quote);
    EXPECT_EQ(result.kept, 1.0);
    EXPECT_TRUE(result.missingPassages.empty());
}

TEST(TextCoverageTest, CaseWidthAndPunctuationDoNotCount) {
    // Folding must turn ß into ss and full-width letters into plain ones, while the accent on É
    // has to survive it.
    EXPECT_EQ(TextCoverage("STRASSE \u2014 \uFF23\uFF21\uFF26\u00C9 \u00AB open \u00BB 7/7").of("Stra\u00DFe: caf\u00E9 \"open\" 7-7").kept, 1.0);
    EXPECT_LT(TextCoverage("cafe open daily now").of("caf\u00E9 open daily now").kept, 1.0);  // a dropped accent is a change
}

TEST(TextCoverageTest, AChangedWordCostsOnlyThatWord) {
    std::string changed = team;
    changed.replace(changed.find("ten"), 3, "nine");
    const auto result = TextCoverage(opening + " " + changed).of(opening + " " + team);
    // Word counts of opening and team, which must follow any edit to those sentences. One lost
    // word gives 27/28.
    const double words = 13 + 15;
    EXPECT_DOUBLE_EQ(result.kept, (words - 1) / words);
    EXPECT_EQ(result.missingPassages, std::vector<std::string>{"ten"});
}

TEST(TextCoverageTest, ShortTextsCompareAsWords) {
    EXPECT_EQ(TextCoverage("We are open daily").of("Daily, open!").kept, 1.0);
    EXPECT_EQ(TextCoverage("We are open daily").of("Closed").kept, 0.0);
    // One of the original's two words is found, so 1/2.
    EXPECT_DOUBLE_EQ(TextCoverage("We are open daily").of("Open Mondays").kept, 0.5);
    // An original with no words has nothing to lose, so it counts as fully kept.
    const auto empty = TextCoverage("anything").of(" \n\u00B7 ");
    EXPECT_EQ(empty.kept, 1.0);
    EXPECT_TRUE(empty.missingPassages.empty());
    EXPECT_EQ(TextCoverage("").of(opening).kept, 0.0);
}

TEST(TextCoverageTest, MissingPassagesAreTheLongestFiveCutAtAWord) {
    std::string longPassage;
    for (int i = 0; i < 60; ++i) longPassage += "loaf" + std::to_string(i) + " ";
    std::string original = opening + "\n" + longPassage + "\n" + team;
    const std::vector<std::string> dropped = {"alpha beta gamma", "delta", "epsilon zeta eta theta", "iota kappa",
                                              "lambda mu nu xi omicron", "pi rho"};
    // The quote after each passage is kept text, which stops neighbouring passages from merging
    // into one.
    for (const auto& passage : dropped) original += "\n" + passage + ".\n" + quote;
    const auto result = TextCoverage(opening + "\n" + team + "\n" + quote).of(original);
    ASSERT_EQ(result.missingPassages.size(), TextCoverage::maxPassages);
    const auto& cut = result.missingPassages[0];
    EXPECT_TRUE(cut.starts_with("loaf0 loaf1 ")) << cut;
    // With their spaces, loaf0 to loaf9 take 60 characters and loaf10 to loaf29 take 140; dropping
    // the last space leaves 199.
    EXPECT_TRUE(cut.ends_with(" loaf29\u2026")) << cut;  // 199 characters of whole words, then the ellipsis
    // Longest first, not in source order; "pi rho" and "delta" are the shortest of seven and fall
    // off.
    EXPECT_EQ(std::vector<std::string>(result.missingPassages.begin() + 1, result.missingPassages.end()),
              (std::vector<std::string>{"lambda mu nu xi omicron.", "epsilon zeta eta theta.", "alpha beta gamma.",
                                        "iota kappa."}));
}

}  // namespace
}  // namespace mossferry
