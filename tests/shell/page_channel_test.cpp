#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvel {
namespace {

// A page as the toolkit shows it: whether it is ours now, and what ran in it.
struct FakePage {
  bool ours = true;
  std::vector<std::string> ran;
  PageChannel::Page primitives() {
    return {.is_ours = [this] { return ours; }, .run_script = [this](const std::string& s) { ran.push_back(s); }};
  }
};

TEST(PageChannel, ScriptsWaitForThePageAndGoOutInOrderOnceItListens) {
  FakePage page;
  PageChannel channel(page.primitives());
  EXPECT_EQ(channel.token().size(), 32u);
  EXPECT_NE(channel.token(), PageChannel(page.primitives()).token());
  channel.send("a");
  channel.send("b");
  EXPECT_TRUE(page.ran.empty());
  channel.became_ready();
  EXPECT_EQ(page.ran, (std::vector<std::string>{"a", "b"}));
  channel.send("c");
  EXPECT_EQ(page.ran.back(), "c");
  // A reload: the new document is not listening until it has loaded.
  channel.load_started();
  channel.send("d");
  EXPECT_EQ(page.ran.size(), 3u);
  channel.became_ready();
  channel.became_ready();  // loaded after it spoke: nothing twice
  EXPECT_EQ(page.ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(PageChannel, APageThatSpeaksIsReadyAndWhatWaitedGoesFirst) {
  FakePage page;
  PageChannel channel(page.primitives());
  channel.send("waited");
  EXPECT_TRUE(channel.accept_message());
  EXPECT_TRUE(channel.ready());
  EXPECT_EQ(page.ran, (std::vector<std::string>{"waited"}));
}

TEST(PageChannel, NothingReachesOrIsTakenFromAPageThatIsNotOurs) {
  FakePage page;
  PageChannel channel(page.primitives());
  channel.send("secret");
  page.ours = false;
  // Its message is refused and does not make our page count as ready.
  EXPECT_FALSE(channel.accept_message());
  EXPECT_FALSE(channel.ready());
  channel.became_ready();
  channel.send("later");
  EXPECT_TRUE(page.ran.empty());
  // What was meant for our page was not kept for whatever comes next.
  page.ours = true;
  channel.send("ours again");
  EXPECT_EQ(page.ran, (std::vector<std::string>{"ours again"}));
}

TEST(PageChannel, APageThatNeverLoadsHoldsOnlyTheNewestScripts) {
  FakePage page;
  PageChannel channel(page.primitives());
  for (std::size_t i = 0; i < PageChannel::kMaxPending + 10; ++i) channel.send(std::to_string(i));
  EXPECT_EQ(channel.pending(), PageChannel::kMaxPending);
  channel.became_ready();
  ASSERT_EQ(page.ran.size(), PageChannel::kMaxPending);
  EXPECT_EQ(page.ran.front(), "10");
  EXPECT_EQ(page.ran.back(), std::to_string(PageChannel::kMaxPending + 9));
}

}  // namespace
}  // namespace dorvel
