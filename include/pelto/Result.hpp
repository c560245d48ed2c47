// SPDX-License-Identifier: MIT
#pragma once

#include <utility>
#include <variant>

namespace pelto {

/// The outcome of one piece of work: a value or an error, never both. A value type.
template <class T, class E>
class Result {
 public:
  using Value = T;
  using Error = E;

  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool isSuccess() const noexcept { return storage_.index() == 0; }
  bool isFailure() const noexcept { return storage_.index() == 1; }
  explicit operator bool() const noexcept { return isSuccess(); }

  /// Precondition: isSuccess().
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  /// Precondition: isFailure().
  const E& error() const& { return std::get<1>(storage_); }

  /// Gives the value, or nullptr for a failure.
  const T* valueIf() const noexcept { return std::get_if<0>(&storage_); }
  const E* errorIf() const noexcept { return std::get_if<1>(&storage_); }

  friend bool operator==(const Result&, const Result&) = default;

 private:
  template <std::size_t I, class A>
  Result(std::in_place_index_t<I> index, A&& arg) : storage_(index, std::forward<A>(arg)) {}

  std::variant<T, E> storage_;
};

/// The empty result of calls that give nothing back.
struct NoResult {
  friend bool operator==(NoResult, NoResult) = default;
};

}  // namespace pelto
