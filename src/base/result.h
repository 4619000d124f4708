#pragma once
// A value or an error with its message: the one shape every library uses for
// an operation that can refuse its input. Nothing in the pixel and file
// libraries throws for bad input; it hands one of these back instead.
//
//   quiba::Result<Image> load(...);          // a value or an Error
//   quiba::Status crop(...);                 // success or an Error
//
//   auto img = QUIBA_TRY(load(path));        // propagates the error
//   QUIBA_TRY_STATUS(crop(img, r));          // the same for a Status
//
// `QUIBA_TRY` uses a GNU statement expression (gcc and clang both have it).
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quiba {

struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

// Builds an Error from a message.
inline Error fail(std::string message) { return Error{std::move(message)}; }

// `E` is Error, or a library's own error derived from it that carries more
// than the message (a kind the caller can branch on). Such an error converts
// to a plain Error, so it propagates into any other Result with its message.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
  static_assert(std::is_base_of_v<Error, E>, "an error type derives from quiba::Error");
  static_assert(!std::is_base_of_v<Error, std::decay_t<T>>, "Result<Error> is meaningless");

 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Any value convertible to T (for example a string literal for
  // Result<std::string>, or a derived type).
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_base_of_v<Error, std::decay_t<U>>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The message; empty for a value.
  const std::string& error() const {
    static const std::string kNone;
    return ok() ? kNone : std::get<1>(v_).message;
  }
  // The whole error (only when !ok()).
  const E& failure() const { return std::get<1>(v_); }
  E take_error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
  static_assert(std::is_base_of_v<Error, E>, "an error type derives from quiba::Error");

 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E e) : err_(std::move(e)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The message; empty on success.
  const std::string& error() const {
    static const std::string kNone;
    return ok() ? kNone : err_->message;
  }
  // The whole error (only when !ok()).
  const E& failure() const { return *err_; }
  E take_error() && { return std::move(*err_); }

 private:
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace quiba

// Evaluates a Result expression; on an error returns it from the enclosing
// function (whose return type must be constructible from that error, or
// from quiba::Error when the error derives from it),
// otherwise yields the value.
#define QUIBA_TRY(expr)                                          \
  ({                                                             \
    auto quiba_try_r_ = (expr);                                  \
    if (!quiba_try_r_.ok()) return std::move(quiba_try_r_).take_error(); \
    std::move(quiba_try_r_).value();                             \
  })

// The same for a Status (no value).
#define QUIBA_TRY_STATUS(expr)                                   \
  do {                                                           \
    auto quiba_try_s_ = (expr);                                  \
    if (!quiba_try_s_.ok()) return std::move(quiba_try_s_).take_error(); \
  } while (0)
