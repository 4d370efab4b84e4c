// Coordination between wrapper processes that know nothing of each other:
// numbered mutexes (0-31) held for a whole run, numbered servers that
// announce that they run, and clients that check for a server or wait
// until it starts. All of it is flock locks and fifos under waitdata.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "schedule/linux/lib/flockhelper.h"

namespace Scheduler {

std::string GetMutexName(uint32_t number);
std::string GetServerDir(uint32_t number);
// The fifo a waiting client of `number` sleeps on, named by our pid.
std::string GetFifoName(uint32_t number);

class crontab_mutex {
 public:
  explicit crontab_mutex(uint32_t number) : number_(number) {}
  virtual ~crontab_mutex() { Unlock(); }
  crontab_mutex(const crontab_mutex&) = delete;
  crontab_mutex& operator=(const crontab_mutex&) = delete;
  // 0, or the lock's error number (EWOULDBLOCK when held elsewhere).
  virtual int Lock();
  virtual int TryLock();
  virtual void Unlock();
  virtual uint32_t GetNo() const { return number_; }

 private:
  uint32_t number_;
  std::unique_ptr<flockhelper> lock_;
};

class crontab_server {
 public:
  explicit crontab_server(uint32_t number);
  virtual ~crontab_server() { Stop(); }
  crontab_server(const crontab_server&) = delete;
  crontab_server& operator=(const crontab_server&) = delete;
  virtual bool Start();
  virtual bool Stop();
  virtual uint32_t GetNo() const { return number_; }
  // Wakes every waiting client of this server; false when the server
  // directory cannot be listed.
  virtual bool NotifyClients();

 private:
  uint32_t number_;
  std::unique_ptr<flockhelper> lock_;
};

class crontab_client {
 public:
  explicit crontab_client(uint32_t number) : number_(number) {}
  virtual ~crontab_client() = default;
  crontab_client(const crontab_client&) = delete;
  crontab_client& operator=(const crontab_client&) = delete;
  // True when the server runs; with `wait`, sleeps until it does.
  virtual bool Start(bool wait);
  virtual bool IsValid() const { return true; }
  virtual bool CheckServer();
  virtual uint32_t GetNo() const { return number_; }

 private:
  uint32_t number_;
};

// 0 or the mknod result; an existing fifo is reused.
int CreateClientFifo(uint32_t number, std::string& path);
// Waits until the descriptor is readable (poll, or select when the
// settings ask for it); false on an error.
bool WaitOnClientFifoUsingPoll(int fd);

}  // namespace Scheduler
