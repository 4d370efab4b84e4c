// Named mutexes, servers and clients across processes.
#include "schedule/linux/lib/named_sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;

// Mutex 2 is held by another process while 1 stays free, so the two TryLock results show that the
// number alone selects what is contended.
TEST(NamedSyncTest, MutexesAreExclusiveAcrossProcesses) {
  {
    crontab_mutex first(2);  // makes the mutexes directory on its way
    ASSERT_EQ(first.Lock(), 0);
  }
  SchedTest::ForeignLock held(GetMutexName(2));
  ASSERT_TRUE(held.Held());
  crontab_mutex busy(2), free(1);
  EXPECT_EQ(busy.TryLock(), EWOULDBLOCK);
  EXPECT_EQ(free.TryLock(), 0);
  free.Unlock();
  // Released: another process can take it at once.
  SchedTest::ForeignLock again(GetMutexName(1));
  EXPECT_TRUE(again.Held());
  again.Release();
  // The other process has to let go before Lock is called, because this thread would otherwise
  // wait for a release that only it can bring about.
  held.Release();
  EXPECT_EQ(busy.Lock(), 0);
}

TEST(NamedSyncTest, ServersClientsAndTheirFifos) {
  crontab_client client(3);
  EXPECT_FALSE(client.CheckServer());
  EXPECT_FALSE(client.Start(false));
  EXPECT_FALSE(std::filesystem::exists(GetFifoName(3)));
  {
    crontab_server server(3);
    ASSERT_TRUE(server.Start());
    // Another process sees the server; the probe leaves nothing locked.
    pid_t child = ::fork();
    // The child reports what it saw through its exit status. Leaving by _exit skips destructors,
    // so its forked copy of the server object is not torn down while the parent's server is still
    // in use.
    if (child == 0) ::_exit(crontab_client(3).CheckServer() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(client.Start(false));
    crontab_server second(3);
    // Two servers of one number may run together, so starting does not claim the number
    // exclusively. Both end with the block, and only then does CheckServer turn false.
    EXPECT_TRUE(second.Start());
  }
  EXPECT_FALSE(client.CheckServer());

  // NotifyClients: live fifos get the message, a dead client's fifo and a
  // regular file in a client's name go, a reader-less live fifo is passed.
  const std::string dir = GetServerDir(3);
  const std::string live = dir + "/client.fifo." + std::to_string(::getpid());
  const std::string dead = dir + "/client.fifo." + std::to_string(SchedTest::GonePid());
  // Process 1 is always alive, so this entry can only be removed for being a regular file, not for
  // having a dead owner.
  const std::string plain = dir + "/client.fifo.1";
  const std::string quiet = dir + "/client.fifo.1x";
  ASSERT_EQ(::mkfifo(live.c_str(), 0660), 0);
  ASSERT_EQ(::mkfifo(dead.c_str(), 0660), 0);
  std::ofstream(plain) << "";
  ASSERT_EQ(::mkfifo(quiet.c_str(), 0660), 0);
  // A non-blocking open for reading succeeds without a writer. It has to come before
  // NotifyClients, since a message can only be delivered to a fifo that has a reader.
  int reader = ::open(live.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  crontab_server notifier(3);
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(notifier.NotifyClients());
  // A blocking open for writing on the fifo without a reader would never return; the time limit
  // shows that the notifier does not wait there.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  char buffer[16] = {};
  // The buffer has room for 16 bytes, so getting exactly 8 shows that one message arrived and not
  // two. The zero fill ends the string.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "Started\n");
  ::close(reader);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_FALSE(std::filesystem::exists(plain));
  EXPECT_TRUE(std::filesystem::exists(quiet));
  ::unlink(live.c_str());
  ::unlink(quiet.c_str());
}

TEST(NamedSyncTest, AWaitingClientWakesWhenAServerStartsElsewhere) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = crontab_client(4).Start(true); });
  ::usleep(300000);
  EXPECT_FALSE(woke.load());
  // The server runs for three seconds in its own process, long enough for the waiting client to
  // notice it. The join below has no timeout, so a client that missed the start would hang the
  // test.
  pid_t server = ::fork();
  if (server == 0) {
    crontab_server s(4);
    s.Start();
    ::sleep(3);
    ::_exit(0);
  }
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(std::filesystem::exists(GetFifoName(4)));
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
}

}  // namespace
