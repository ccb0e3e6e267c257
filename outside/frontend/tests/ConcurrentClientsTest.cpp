// Six front ends, each its own process, ask for the lock at once against a running service: the one
// that holds it scans at its own pace, the others end within their lock time-out (or take the lock
// when it is given up in time and scan in turn). All calls run on the service's one apartment thread,
// so a lock wait that ran nested inside another client's call used to hold everything under it.
// Front ends started at the same moment beside a client that keeps calling: none waits for the
// scanner longer than its own time-outs, while another client's calls keep arriving in those waits.
// A front end started while another scans waits its turn and scans.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "InstalledRootTest.h"
#include "RoadImages.h"
#include "PacedClient.h"
#include "enginesim/PageContent.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/test/system.h"
#include "testsupport/SimulatedScanner.h"

namespace frontend_test {
namespace {

using namespace std::chrono_literals;
using Clock = PacedClient::Clock;

constexpr unsigned kLockTimeoutMs = 5000;
constexpr int kSheetsPerJob = 3;
constexpr int kFeedDelayMs = 1000;  // per sheet: a job of about three seconds
constexpr int kClients = 6;
constexpr unsigned kOpenTimeoutMs = 10000;  // the driver's command time-out, which an open waits at most

class ConcurrentClientsTest : public InstalledRootTest {
 protected:
  void SetUp() override {
    platform::test::SetConsoleSession(1);
    dir_ = testsupport::MakeTempFolder("tt35-clients");
    ASSERT_FALSE(dir_.empty());
    scanner_ = testsupport::MakeScanner(profile_, dir_);
    ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    scanner_->GetEngine().SetFeedDelay(kFeedDelayMs);
    ASSERT_EQ(RunTool("tt35-install", "start", 60000), 0u);
    serviceStarted_ = true;
  }
  void TearDown() override {
    if (serviceStarted_) RunTool("tt35-install", "stop", 60000);
    testsupport::EndScanner(scanner_);
    testsupport::RemoveFolder(dir_);
  }

  struct Outcome {
    std::string folder;
    std::optional<Clock::time_point> asked, locked, ended;
    std::string end;
    int firstSheet = 0;  // of the sheets put into the feeder for its job
  };

  // Until every client has ended (or `limit` has passed): with `goOnAtLock` each that reaches its
  // lock goes on at once, and each that gets the lock finds a job of its own in the feeder.
  void DriveToTheirEnd(std::vector<std::unique_ptr<PacedClient>>& clients, std::vector<Outcome>& outcomes,
                       std::chrono::seconds limit, bool goOnAtLock) {
    const auto deadline = Clock::now() + limit;
    for (std::size_t left = clients.size(); left > 0 && Clock::now() < deadline;) {
      left = 0;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Outcome& o = outcomes[i];
        if (goOnAtLock && !o.asked && (o.asked = clients[i]->Seen("lock"))) clients[i]->Go();
        if (!o.locked && (o.locked = clients[i]->Seen("locked"))) {
          o.firstSheet = nextSheet_;
          nextSheet_ += kSheetsPerJob;
          scanner_->GetEngine().LoadSheets(std::vector<enginesim::Sheet>(kSheetsPerJob));
          clients[i]->Go();
        }
        if (!o.ended && (o.ended = clients[i]->Seen("end"))) o.end = clients[i]->Line("end");
        left += !o.ended;
      }
      std::this_thread::sleep_for(5ms);
    }
    for (auto& client : clients) EXPECT_NE(client->Reap(10s), -1) << "a client did not end";
  }

  // Starts `count` clients, lets them all ask for the lock at the same moment (`asked`), gives each
  // one that gets the lock a job of its own in the feeder, and waits until all have ended.
  std::vector<Outcome> RunClients(int count, Clock::time_point* asked) {
    std::vector<std::unique_ptr<PacedClient>> clients;
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      outcomes[i].folder = dir_ + "/out-" + std::to_string(run_) + "-" + std::to_string(i);
      std::filesystem::create_directories(outcomes[i].folder);
      clients.push_back(std::make_unique<PacedClient>(outcomes[i].folder, kLockTimeoutMs));
      EXPECT_TRUE(clients.back()->Started());
    }
    ++run_;
    // Every client has opened the scanner and made its buffers before any asks for the lock.
    for (auto& client : clients) {
      if (!client->Await("lock", 60s)) {
        ADD_FAILURE() << "a client did not reach its lock";
        return outcomes;
      }
    }
    *asked = Clock::now();
    for (auto& client : clients) client->Go();

    DriveToTheirEnd(clients, outcomes, 120s, false);
    return outcomes;
  }

  // Starts `count` front ends at the same moment, each going on as soon as it reaches its lock,
  // gives each that gets the lock a job of its own in the feeder and waits until all have ended.
  std::vector<Outcome> RunClientsStartedTogether(int count, Clock::time_point* started) {
    std::vector<std::unique_ptr<PacedClient>> clients;
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      outcomes[i].folder = dir_ + "/out-" + std::to_string(run_) + "-" + std::to_string(i);
      std::filesystem::create_directories(outcomes[i].folder);
    }
    ++run_;
    *started = Clock::now();
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<PacedClient>(outcomes[i].folder, kLockTimeoutMs));
      EXPECT_TRUE(clients.back()->Started());
    }
    DriveToTheirEnd(clients, outcomes, 180s, true);
    return outcomes;
  }

  // The job's files: one decodable JPEG per side of its sheets, each stamped with its sheet and side.
  void ExpectJobFiles(const Outcome& o) {
    SCOPED_TRACE(o.folder);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(o.folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int page = 1; page <= kSheetsPerJob; ++page)
      for (const char* side : {"back", "front"}) expected.push_back("page-00" + std::to_string(page) + "-" + side + ".jpg");
    ASSERT_EQ(names, expected);
    for (const std::string& name : names) {
      const auto stamp = roadimages::StampOfJpegSide(o.folder + "/" + name);
      ASSERT_TRUE(stamp.has_value()) << name;
      EXPECT_EQ(static_cast<int>(stamp->sheet), o.firstSheet + std::stoi(name.substr(5, 3)) - 1) << name;
      EXPECT_EQ(stamp->side, name.find("back") != std::string::npos ? enginesim::Side::kBack : enginesim::Side::kFront)
          << name;
    }
  }

  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  bool serviceStarted_ = false;
  int run_ = 0;
  int nextSheet_ = 1;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST_F(ConcurrentClientsTest, LockWaitersEndInTheirTimeOutAndTheHolderScansAtItsOwnPace) {
  Clock::time_point asked;
  const std::vector<Outcome> alone = RunClients(1, &asked);
  ASSERT_TRUE(alone[0].locked && alone[0].ended) << alone[0].end;
  ASSERT_EQ(alone[0].end, "end ok");
  ExpectJobFiles(alone[0]);
  const double jobAlone = Seconds(*alone[0].ended - *alone[0].locked);
  std::printf("a job alone: %.1f s\n", jobAlone);

  const std::vector<Outcome> outcomes = RunClients(kClients, &asked);
  int holders = 0;
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.folder);
    ASSERT_TRUE(o.ended.has_value()) << "the client did not end";
    const double ended = Seconds(*o.ended - asked);
    if (o.locked) {
      ++holders;
      const double job = Seconds(*o.ended - *o.locked);
      std::printf("holder: lock after %.1f s, job %.1f s\n", Seconds(*o.locked - asked), job);
      EXPECT_EQ(o.end, "end ok");
      EXPECT_LE(Seconds(*o.locked - asked), kLockTimeoutMs / 1000.0 + 1.0) << "the lock came within its time-out";
      EXPECT_LE(job, 2 * jobAlone) << "the job ran at its own pace";
      ExpectJobFiles(o);
    } else {
      std::printf("refused: ended after %.1f s\n", ended);
      EXPECT_NE(o.end.find("in use by another application"), std::string::npos) << o.end;
      EXPECT_LE(ended, kLockTimeoutMs / 1000.0 + 1.0) << "refused within its time-out plus a second";
    }
  }
  EXPECT_GE(holders, 1);
  EXPECT_LT(holders, kClients) << "a 5 s time-out cannot outlast six 3 s jobs";
  EXPECT_EQ(scanner_->GetEngine().SheetsLeft(), 0u) << "every job scanned its sheets";
}

TEST_F(ConcurrentClientsTest, FrontEndsStartedTogetherBesideAClientThatKeepsCallingEndWithinTheirTimeOuts) {
  Clock::time_point started;
  const std::vector<Outcome> alone = RunClientsStartedTogether(1, &started);
  ASSERT_TRUE(alone[0].locked && alone[0].ended) << alone[0].end;
  ASSERT_EQ(alone[0].end, "end ok");
  ExpectJobFiles(alone[0]);
  const double jobAlone = Seconds(*alone[0].ended - *alone[0].locked);
  std::printf("a job alone: %.1f s\n", jobAlone);

  // The poller's calls arrive all the time on the service's apartment, inside every wait there.
  PacedClient poller("frontend_status_poller", std::vector<std::string>{});
  ASSERT_TRUE(poller.Started());
  ASSERT_TRUE(poller.Await("polling", 60s)) << "the poller did not open";

  constexpr int kFrontEnds = 4;
  const std::vector<Outcome> outcomes = RunClientsStartedTogether(kFrontEnds, &started);
  poller.Go();
  ASSERT_TRUE(poller.Await("polls", 30s)) << "the poller did not end";
  EXPECT_NE(poller.Line("polls"), "polls 0");
  EXPECT_EQ(poller.Reap(10s), 0);

  int holders = 0;
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.folder);
    ASSERT_TRUE(o.ended.has_value()) << "the front end did not end";
    // The open, the settings and the buffers: the open waits for the scanner no longer than its
    // time-out.
    ASSERT_TRUE(o.asked.has_value()) << o.end;
    std::printf("asked for the lock after %.1f s, ", Seconds(*o.asked - started));
    EXPECT_LE(Seconds(*o.asked - started), kOpenTimeoutMs / 1000.0 + 2.0) << "opened within the open's time-out";
    const double afterAsking = Seconds(*o.ended - *o.asked);
    if (o.locked) {
      ++holders;
      std::printf("locked after %.1f s more, ended %.1f s after asking\n", Seconds(*o.locked - *o.asked), afterAsking);
      EXPECT_EQ(o.end, "end ok");
      EXPECT_LE(afterAsking, kLockTimeoutMs / 1000.0 + 2 * jobAlone + 1.0) << "within its lock time-out and one job";
      ExpectJobFiles(o);
    } else {
      std::printf("refused %.1f s after asking\n", afterAsking);
      EXPECT_NE(o.end.find("in use by another application"), std::string::npos) << o.end;
      EXPECT_LE(afterAsking, kLockTimeoutMs / 1000.0 + 1.0) << "refused within its lock time-out";
    }
  }
  EXPECT_GE(holders, 1);
  EXPECT_EQ(scanner_->GetEngine().SheetsLeft(), 0u) << "every sheet fed was scanned";
}

// A front end started while another scans is not told "in use" at once: it waits for the scanner
// (open and lock) up to its lock time-out, takes the lock when the other's job ends, and scans its
// own sheets.
TEST_F(ConcurrentClientsTest, AFrontEndStartedWhileAnotherScansWaitsItsTurnAndScans) {
  Outcome first, second;
  first.folder = dir_ + "/first";
  second.folder = dir_ + "/second";
  std::filesystem::create_directories(first.folder);
  std::filesystem::create_directories(second.folder);
  PacedClient holder(first.folder, kLockTimeoutMs);
  ASSERT_TRUE(holder.Await("lock", 60s)) << "the first front end did not reach its lock";
  holder.Go();
  ASSERT_TRUE(first.locked = holder.Await("locked", 30s)) << holder.Line("end");
  first.firstSheet = nextSheet_;
  nextSheet_ += kSheetsPerJob;
  scanner_->GetEngine().LoadSheets(std::vector<enginesim::Sheet>(kSheetsPerJob));

  // The second starts while the first holds the scanner open and locked; the first's job (about
  // three seconds) runs inside the second's five.
  const auto secondStarted = Clock::now();
  PacedClient waiter(second.folder, kLockTimeoutMs);
  ASSERT_TRUE(waiter.Started());
  holder.Go();
  const auto asks = waiter.Await("lock", 30s);
  ASSERT_TRUE(asks) << waiter.Line("end");
  waiter.Go();
  first.ended = holder.Await("end", 30s);
  ASSERT_TRUE(first.ended);
  EXPECT_EQ(holder.Line("end"), "end ok");
  EXPECT_LT(secondStarted, *first.ended);

  second.locked = waiter.Await("locked", 30s);
  ASSERT_TRUE(second.locked) << "the second was refused: " << waiter.Line("end");
  EXPECT_GE(*second.locked, *first.ended) << "the lock went to the second while the first held it";
  EXPECT_LE(Seconds(*second.locked - secondStarted), kLockTimeoutMs / 1000.0 + 1.0) << "within its time-out";
  second.firstSheet = nextSheet_;
  scanner_->GetEngine().LoadSheets(std::vector<enginesim::Sheet>(kSheetsPerJob));
  waiter.Go();
  ASSERT_TRUE(waiter.Await("end", 30s));
  EXPECT_EQ(waiter.Line("end"), "end ok");
  EXPECT_EQ(holder.Reap(10s), 0);
  EXPECT_EQ(waiter.Reap(10s), 0);
  ExpectJobFiles(first);
  ExpectJobFiles(second);
  EXPECT_EQ(scanner_->GetEngine().SheetsLeft(), 0u);
}

}  // namespace
}  // namespace frontend_test
