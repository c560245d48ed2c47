// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pelto/PeltoAPIDelegate.hpp"
#include "pelto/PeltoError.hpp"

namespace pelto {
namespace {

TEST(PeltoAPIDelegate, HostImplementingOneCallbackHearsOnlyThatOne) {
  // Overrides only didRegisterPush and records each error it receives.
  struct PushOnly final : PeltoAPIDelegate {
    std::vector<std::optional<std::error_code>> calls;
    void didRegisterPush(const std::optional<std::error_code>& error) override {
      calls.push_back(error);
    }
  };
  auto host = std::make_shared<PushOnly>();
  // Calls go through a base pointer, so each one reaches the host by virtual dispatch.
  std::shared_ptr<PeltoAPIDelegate> delegate = host;
  // The same noCredentials error is passed to every call that takes one.
  const auto error = PeltoError::noCredentials().errorCode();

  delegate->didRegisterDevice(std::nullopt, error);
  delegate->didRegisterDevice("device-1", std::nullopt);
  delegate->didUnregisterDevice(error);
  delegate->didUnregisterPush(std::nullopt);
  delegate->didUpdateDeviceLocation(error);
  delegate->didGetInboxMessages(nullptr, error);
  // None of the six other callbacks reached the host.
  EXPECT_TRUE(host->calls.empty());

  delegate->didRegisterPush(std::nullopt);
  delegate->didRegisterPush(error);
  ASSERT_EQ(host->calls.size(), 2u);
  // The call made with std::nullopt is recorded as an empty optional.
  EXPECT_FALSE(host->calls[0]);
  ASSERT_TRUE(host->calls[1]);
  EXPECT_STREQ(host->calls[1]->category().name(), "PeltoPush.PeltoError");
  // noCredentials gives this category name and value 2.
  EXPECT_EQ(host->calls[1]->value(), 2);
}

TEST(PeltoAPIDelegate, DelegateImplementingNothingAcceptsEveryCallback) {
  // The base class can be created on its own, and every callback has a default body.
  PeltoAPIDelegate delegate;
  const auto error = PeltoError::other("x").errorCode();
  EXPECT_NO_FATAL_FAILURE({
    delegate.didRegisterDevice(std::nullopt, error);
    delegate.didUnregisterDevice(error);
    delegate.didRegisterPush(error);
    delegate.didUnregisterPush(error);
    delegate.didUpdateDeviceLocation(error);
    delegate.didGetInboxMessages(nullptr, error);
  });
}

TEST(PeltoAPIDelegate, FailedInboxFetchCarriesNoCollectionAndAPlatformError) {
  struct InboxOnly final : PeltoAPIDelegate {
    int calls = 0;
    bool hadCollection = true;
    std::optional<std::error_code> error;
    void didGetInboxMessages(const std::shared_ptr<MessageCollection>& messages,
                             const std::optional<std::error_code>& e) override {
      ++calls;
      // Records only whether a collection was passed, not its contents.
      hadCollection = messages != nullptr;
      error = e;
    }
  };
  InboxOnly host;
  PeltoAPIDelegate& delegate = host;
  // A failed fetch passes a null collection together with the error.
  delegate.didGetInboxMessages(nullptr, PeltoError::noCredentials().errorCode());
  EXPECT_EQ(host.calls, 1);
  EXPECT_FALSE(host.hadCollection);
  ASSERT_TRUE(host.error);
  EXPECT_STREQ(host.error->category().name(), "PeltoPush.PeltoError");
  // The error arrives with the same category and value that noCredentials produced.
  EXPECT_EQ(host.error->value(), 2);
}

}  // namespace
}  // namespace pelto
