/*
 * Pins down how a note gets its title: by picking words from its own text, or by cleaning up a
 * reply from a cloud service. It also fixes what counts as a word, which first lines are date
 * headings to skip, and when a note has enough substance. The functions are called on plain
 * strings, so the tests share no state.
 */
#include "title/local_title.hpp"

#include <gtest/gtest.h>

#include "title/auto_title.hpp"

namespace vantiro::title {
namespace {

TEST(LocalTitle, TellingWordsOfTheFirstLineThatSaysSomething) {
  // 47 letters, a space and one more letter make 49 bytes, one over the limit of 48, so the second
  // word is left out.
  std::string long_word(47, 'w');
  struct Case {
    std::string text;
    std::optional<std::string> title;
  };
  // Small words drop out and three words at most remain, yet "The cat" falls back to its plain
  // words because too little would be left. The literals with ß are split because an "e" right
  // after \x9F would be read as another hex digit.
  const std::vector<Case> cases = {
      {"- [ ] buy milk and bread", "Buy Milk Bread"},
      {"## 1. The plan for the week", "Plan Week"},
      {"> Meeting with Anna on the budget", "Meeting Anna Budget"},
      {"Meeting with Anna about the budget", "Meeting Anna About"},
      {"See [docs](httpdocs) today", "See Docs Today"},
      {"Call (maybe) Bob", "Call Maybe Bob"},
      {"Read (https://example.com/a) now please", "Read Now Please"},
      {"Open (http://x", "Open"},
      {"It is what it is", "It Is What"},
      {"The cat", "The Cat"},
      {"-5 degrees outside", "5 Degrees Outside"},
      {"1.5 kg of flour", "5 Kg Flour"},
      {"don't-stop \u2019quoted\u2019", "Don't-stop Quoted"},
      {"---\n***\n  \nSecond line wins here", "Second Line Wins"},
      {"\xC3\x9Ftra\xC3\x9F"
       "e oder",
       "SStra\xC3\x9F"
       "e Oder"},
      {"  *** \r\n_Hello_ **world**\r\n", "Hello World"},
      {long_word + " x", "W" + std::string(46, 'w')},
      {"!!! ??? ...\n--", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_title(c.text), c.title) << c.text;
  EXPECT_EQ(local_title(std::string(60, 'a'))->size(), 48u);
}

TEST(LocalTitle, WordsKeepInnerMarksOnly) {
  std::string_view line = "don't-stop \u2019quoted\u2019 --x-- ' -";
  std::vector<std::string_view> words;
  // The call moves pos forward; the loop ends once nothing but marks is left.
  size_t pos = 0;
  while (auto word = next_title_word(line, pos)) words.push_back(*word);
  EXPECT_EQ(words, (std::vector<std::string_view>{"don't-stop", "quoted", "x"}));
}

TEST(DateHeadings, OnlyAWeekdayWithAPlausibleYear) {
  struct Case {
    const char* line;
    bool heading;
  };
  const Case cases[] = {
      {"**Friday, 7 June 2024**", true},
      {"Mondays in 2030", true},
      {"_Sunday 12 May 1999 · 9:05 AM_", true},
      {"monday 2024", false},
      {"Monday meeting", false},
      {"Sunday 1969", false},
      {"Tuesday 12345", false},
      {"Wed 2024", false},
      {"Friday 3000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_date_heading(c.line), c.heading) << c.line;
}

TEST(TitleSource, TheBodyBelowADateHeading) {
  EXPECT_EQ(title_source("**Friday, 7 June 2024**\n\n---\n\nBody line\nmore"), "Body line\nmore");
  // Two dashes are no rule, so they stay in the body, and \r\n comes out as \n.
  EXPECT_EQ(title_source("Friday 2024\r\n--\r\nBody"), "--\nBody");
  EXPECT_EQ(title_source("Friday 2024\n\n  \n"), "");
  // The heading counts on the very first line only; after a blank line the text is returned
  // unchanged.
  EXPECT_EQ(title_source("\nFriday 2024\nBody"), "\nFriday 2024\nBody");
  EXPECT_EQ(title_source("Plain note\nBody"), "Plain note\nBody");
}

TEST(TitleSource, SubstanceIs150CharactersOrThreeLines) {
  std::string two_lines = std::string(100, 'a') + "\n" + std::string(48, 'b');
  ASSERT_EQ(two_lines.size(), 149u);
  EXPECT_FALSE(has_substance(two_lines));
  EXPECT_TRUE(has_substance(two_lines + "c"));
  // 100 + 1 + 24 + 1 + 23 is again 149 characters, so the three lines alone decide. Blank lines do
  // not count as lines, as the next case shows.
  EXPECT_TRUE(has_substance(std::string(100, 'a') + "\n" + std::string(24, 'b') + "\n" +
                            std::string(23, 'c')));
  EXPECT_FALSE(has_substance("a\n\n  \nb"));
}

TEST(CloudTitles, QuotesAndClosingPunctuationGoOnlyUsableOnesStay) {
  struct Case {
    const char* reply;
    std::optional<std::string> title;
  };
  // Quotes go first, then closing punctuation, each in one pass. In "Trip Plan"! the end is not a
  // quote at first, so the quote that the removed "!" uncovers stays.
  const Case cases[] = {
      {"\u201CQuarterly Budget Review.\u201D", "Quarterly Budget Review"},
      {"  \"Trip Plan!!\"  ", "Trip Plan"},
      {"\"Trip Plan\"!", "Trip Plan\""},
      {"\u201CWeekly Errands\u201D!", "Weekly Errands\u201D"},
      {"Budget Review .", "Budget Review "},
      {"One two three four five", std::nullopt},
      {"Budget\nReview", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_cloud_title(c.reply), c.title) << c.reply;
  EXPECT_EQ(usable_cloud_title(std::string(48, 'x')), std::string(48, 'x'));
  EXPECT_EQ(usable_cloud_title(std::string(49, 'x')), std::nullopt);
}

}  // namespace
}  // namespace vantiro::title
