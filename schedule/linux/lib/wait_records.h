// Wait records: what one scheduler process tells another through the
// other's fifo. A record is six numbers as text, padded with zero bytes to
// exactly 1024 bytes, written with one write under the fifo's ".lock".
#pragma once

#include <cstdint>
#include <string>

namespace Scheduler {

inline constexpr size_t kWaitRecordSize = 1024;

struct WaitRecord {
  uint32_t Values[6];
};

std::string GetWaitLockPath();
bool FormatWaitRecord(const WaitRecord& record, char (&block)[kWaitRecordSize]);
// "a_b_c.wait": the numbers in name order.
bool ParseWaitName3(const std::string& name, uint32_t& a, uint32_t& b, uint32_t& c);
// "n1_n2_n3_n4.wait": n1 to `first`, n2 to `third`, n3 to `second`, n4 to
// `fourth`.
bool ParseWaitName4(const std::string& name, uint32_t& first, uint32_t& second, uint32_t& third,
                    uint32_t& fourth);
// True when the whole record went into the fifo. A fifo without a reader
// whose three-number name shows a process that is gone is removed.
bool WriteWaitRecord(const std::string& fifo_path, const WaitRecord& record);
// False for 0 and for a process that has ended but is not collected yet;
// a process we may not signal still lives.
bool IsProcessAlive(uint32_t pid);

}  // namespace Scheduler
