// Automation-style value types and the one failure type used everywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace tpgsim {

using Long = std::int32_t;
using Integer = std::int16_t;

// Booleans cross a numeric boundary (events, settings) as True = -1, False = 0.
constexpr Integer kTrue = -1;
constexpr Integer kFalse = 0;

// Automation failure numbers the host expects.
enum FailureNumber : Long {
  kInvalidArgument = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kInternalError = 51,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyExists = 58,
  kInputPastEndOfFile = 62,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kObjectNotSet = 91,
  kAutomationError = 440,
  kNotSupported = 445,
};

// A failure with the number and description a host shows. Thrown by the failing step,
// caught by the trap at the operation boundary.
class Failure : public std::runtime_error {
 public:
  Failure(Long number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}
  Long number() const { return number_; }
  const std::string& description() const { return description_; }

  // The standard failures with their standard descriptions.
  static Failure InvalidArgument() {
    return {kInvalidArgument, "Invalid procedure call or argument"};
  }
  static Failure Overflow() { return {kOverflow, "Overflow"}; }
  static Failure SubscriptOutOfRange() { return {kSubscriptOutOfRange, "Subscript out of range"}; }
  static Failure TypeMismatch() { return {kTypeMismatch, "Type mismatch"}; }
  static Failure FileNotFound() { return {kFileNotFound, "File not found"}; }
  static Failure FileAlreadyExists() { return {kFileAlreadyExists, "File already exists"}; }
  static Failure PathFileAccess() { return {kPathFileAccessError, "Path/File access error"}; }
  static Failure PathNotFound() { return {kPathNotFound, "Path not found"}; }
  static Failure NotSupported() { return {kNotSupported, "Object doesn't support this action"}; }
  static Failure ObjectNotSet() {
    return {kObjectNotSet, "Object variable or With block variable not set"};
  }

 private:
  Long number_;
  std::string description_;
};

// Turns whatever a trap caught into a Failure; call only inside a catch block.
Failure CurrentFailure();

// A late-bound value as the configuration document hands it over.
struct Empty {
  bool operator==(const Empty&) const = default;
};
using Variant = std::variant<Empty, bool, std::int64_t, double, std::string>;

// Dereferences a reference that may be unset, raising the standard failure for Nothing.
template <typename Ptr>
auto& Deref(const Ptr& p) {
  if (!p) throw Failure::ObjectNotSet();
  return *p;
}

}  // namespace tpgsim
