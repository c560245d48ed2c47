// SPDX-License-Identifier: MIT
#pragma once

#include "pelto/Export.hpp"

#include <atomic>
#include <vector>

#include "pelto/platform/Pass.hpp"

namespace pelto::platform {

/// The screen that offers to add passes to the user's wallet. The library builds it and hands it
/// to the host, which presents it; this platform has no screen of its own, so the controller only
/// carries what a host needs to present it: the passes and the presentation style.
/// Held by `std::shared_ptr`; neither copyable nor movable.
class PELTOPUSH_EXPORT AddPassesController {
 public:
  /// Presentation styles, numbered as the phone platform numbers them.
  static constexpr int MODAL_PRESENTATION_STYLE_FULL_SCREEN = 0;
  static constexpr int MODAL_PRESENTATION_STYLE_OVER_CURRENT_CONTEXT = 6;

  explicit AddPassesController(std::vector<Pass> passes) : passes_(std::move(passes)) {}
  AddPassesController(const AddPassesController&) = delete;
  AddPassesController& operator=(const AddPassesController&) = delete;

  const std::vector<Pass>& passes() const noexcept { return passes_; }

  /// `MODAL_PRESENTATION_STYLE_FULL_SCREEN` (0) until set. Safe to read and set from any thread.
  int modalPresentationStyle() const noexcept { return style_.load(); }
  void setModalPresentationStyle(int style) noexcept { style_.store(style); }

  /// Whether this device can add passes at all. The host (or a test) decides with
  /// `setCanAddPasses`; true until it does. Process-wide and safe from any thread.
  static bool canAddPasses() noexcept;
  static void setCanAddPasses(bool canAdd) noexcept;

 private:
  const std::vector<Pass> passes_;
  std::atomic<int> style_{MODAL_PRESENTATION_STYLE_FULL_SCREEN};
};

}  // namespace pelto::platform
