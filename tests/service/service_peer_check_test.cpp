// Whom the service's channels admit: everyone until the rule is required;
// then root, the service's user and the members of one group. A peer of
// another user, and one already gone when it is looked at, is refused, and
// the refusals of one user are logged once a minute whatever they say.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/platform_log.h"
#include "service/client/service_peer_check.h"
#include "tests/support/foreign_flood.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/other_user.h"
#include "tests/support/port_block.h"

namespace {

using End = QelPeerCheck::End;

std::vector<std::string> gErrors;

void RecordErrors(QelPlatformLogLevel level, std::string_view text) {
  if (level == QelPlatformLogLevel::Error) gErrors.emplace_back(text);
}

class ServicePeerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gErrors.clear();
    QelPlatformSetLogSink(RecordErrors);
    mListener = LoopbackListen(Port());
    ASSERT_GE(mListener, 0);
  }
  void TearDown() override {
    QelPlatformSetLogSink(nullptr);
    if (mListener >= 0) ::close(mListener);
  }
  int32_t Port() const { return mPorts.Base(); }

  // An accepted connection of this process whose connecting end is closed
  // already (the peer has gone), or not.
  int Accepted(bool gone) {
    const int client = LoopbackConnect(Port(), 5000);
    const int accepted = LoopbackAccept(mListener, 5000);
    if (gone) {
      ::close(client);
      char c;
      EXPECT_EQ(::recv(accepted, &c, 1, 0), 0);
    } else {
      mOpen.push_back(client);
    }
    return accepted;
  }

  PortBlock mPorts;
  int mListener = -1;
  std::vector<int> mOpen;
};

TEST_F(ServicePeerCheckTest, AdmitsEveryoneUntilRequiredThenRefusesPeersThatCannotBeFound) {
  QelServicePeerCheck check;
  const int own = Accepted(false);
  const int gone = Accepted(true);
  EXPECT_TRUE(check.Admit(own, Port(), End::kAccepted));
  EXPECT_TRUE(check.Admit(gone, Port(), End::kAccepted));

  check.Require(static_cast<gid_t>(-1));  // no group: root and this user
  EXPECT_TRUE(check.Admit(own, Port(), End::kAccepted));
  EXPECT_TRUE(gErrors.empty());
  EXPECT_FALSE(check.Admit(gone, Port(), End::kAccepted));
  ASSERT_EQ(gErrors.size(), 1u);
  EXPECT_EQ(gErrors[0], "Connection on port " + std::to_string(Port()) +
                            " refused: the user of the process at the other end cannot be found "
                            "(No such file or directory)");
  check.AdmitAnyone();
  EXPECT_TRUE(check.Admit(gone, Port(), End::kAccepted));
  ::close(own);
  ::close(gone);
  for (const int fd : mOpen) ::close(fd);
}

// A user of the group is admitted, another is refused; a user refused over
// and over, mixed with peers that are gone, gives one line each.
TEST_F(ServicePeerCheckTest, AdmitsTheGroupRefusesOthersAndLogsEachUserOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody on this machine";
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodysGroup = nobody->pw_gid;
  PortFlood flood;
  flood.connect = {Port()};
  flood.hold = true;
  ForeignFlood peer(nobodyUid, flood, 60000);
  const int accepted = LoopbackAccept(mListener, 30000);
  ASSERT_GE(accepted, 0);

  QelServicePeerCheck check;
  check.Require(nobodysGroup);
  EXPECT_TRUE(check.Admit(accepted, Port(), End::kAccepted)) << "a member of the group";
  EXPECT_TRUE(gErrors.empty());
  check.Require(nobodysGroup == 0 ? 1 : 0);
  const int gone = Accepted(true);
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(check.Admit(accepted, Port(), End::kAccepted));
    EXPECT_FALSE(check.Admit(gone, Port(), End::kAccepted));
  }
  ASSERT_EQ(gErrors.size(), 2u);
  EXPECT_EQ(gErrors[0], "Connection on port " + std::to_string(Port()) + " refused: user " +
                            std::to_string(nobodyUid) + " may not use the service");
  EXPECT_NE(gErrors[1].find("cannot be found"), std::string::npos) << gErrors[1];
  ::close(accepted);
  ::close(gone);
  const auto counts = peer.Stop();
  ASSERT_TRUE(counts.has_value());
}

}  // namespace
