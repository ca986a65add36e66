// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Provenance of what a boot report shows: every part of an outcome says
// which run filled it and whether that run observed it. A run that cannot
// see a part marks it not observed, with why; it never fills an empty list
// or a default value in its place, so that a renderer cannot show what no
// run saw and a comparison never matches a guess against an observation.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kora::model {

// A kind of run that observes a boot. `id` is stable (the JSON report's
// "run"); `name` stands in report lines ("kora boot 3 messages, the VM 2");
// `command` opens its readable report ("kora vm: platform ...").
// A new collector declares its own constant beside its code, as the two
// below stand for the simulation and the VM.
struct Run {
  std::string_view id;
  std::string_view name;
  std::string_view command;
  friend bool operator==(const Run &a, const Run &b) { return a.id == b.id; }
};

// The default of a part no collector filled.
inline constexpr Run kNoRun{"", "no run", "kora"};
inline constexpr Run kSimulationRun{"simulation", "kora boot", "kora boot"};
inline constexpr Run kVmRun{"vm", "the VM", "kora vm"};
// Linux started on the tables a VM's firmware published (kora vm --linux).
inline constexpr Run kLinuxRun{"linux", "Linux", "kora vm --linux"};

template <class T>
class Part {
 public:
  // Not observed, by no run: a part added to the model after a collector
  // was written stays "not observed" in that collector's runs until it
  // fills it, rather than showing a default.
  Part() : why_not_("no collector of this run fills it") {}

  static Part observed(Run by, T value) {
    Part part;
    part.run_ = by;
    part.value_.emplace(std::move(value));
    part.why_not_.clear();
    return part;
  }
  static Part not_observed(Run by, std::string why) {
    Part part;
    part.run_ = by;
    part.why_not_ = std::move(why);
    return part;
  }

  bool is_observed() const noexcept { return value_.has_value(); }
  Run run() const noexcept { return run_; }
  // Why the run did not observe it; empty for an observed part.
  const std::string &why_not() const noexcept { return why_not_; }

  // The value of an observed part. Asking a part that was not observed for
  // its value is a fault of the caller, never a default.
  const T &value() const {
    if (!value_) throw std::logic_error("a part that was not observed has no value: " + why_not_);
    return *value_;
  }
  T &value() {
    if (!value_) throw std::logic_error("a part that was not observed has no value: " + why_not_);
    return *value_;
  }
  const T *if_observed() const noexcept { return value_ ? &*value_ : nullptr; }
  T *if_observed() noexcept { return value_ ? &*value_ : nullptr; }

 private:
  Run run_ = kNoRun;
  std::optional<T> value_;
  std::string why_not_;
};

}  // namespace kora::model
