// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemLog.hpp"

namespace pelto::test {

/// While it exists, every message sent to the system log is kept here instead of reaching
/// syslog; the previous sink comes back when it goes.
class CapturingSystemLog {
 public:
  CapturingSystemLog();
  ~CapturingSystemLog();
  CapturingSystemLog(const CapturingSystemLog&) = delete;
  CapturingSystemLog& operator=(const CapturingSystemLog&) = delete;

  std::vector<std::string> messages() const;

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();  // the sink may outlive us briefly
  platform::SystemLog::Sink previous_;
};

}  // namespace pelto::test
