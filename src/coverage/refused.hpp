// Refusals: the conversion declines a job whose input lies outside what the
// legacy chain is known to do, with a text that says why. A refusal is an
// error of class "ConversionRefused" (a "ValueError"), so callers that sort
// errors by class must test IsRefused first.
//
// TODO(conversion driver owner): this belongs next to Convert; move it there
// once the driver module exists and point the readers here at it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace inkhaven::coverage {

inline constexpr common::ErrorClass kRefused{"ConversionRefused"};

// A refusal whose text is exactly `msg`.
inline common::Error Refused(std::string msg) { return common::Error(kRefused, std::move(msg)); }

inline bool IsRefused(const common::Error& err) { return err.hasClass(kRefused); }

}  // namespace inkhaven::coverage
