// A press controller behind a real serial line: frames arriving on the line
// are handed to a simulator and its answers written back, so that a cable, a
// second computer or the program itself can be tried without a press.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "protocol/protocol.hpp"

namespace inkhaven::protocol {

// Answers every frame that arrives on `line` as `press` does until `stopped`
// returns true (checked after every read, so within one read bound), and
// reports one line per frame answered or refused through `report`.
//
// Bytes that cannot start a frame, frames with a bad checksum, and a frame
// whose remaining bytes do not come within `frame_gap` are skipped without an
// answer. A line error drops what was buffered. Returns the error that ended
// the line (a failed read other than a line error, or a failed write), or no
// error when stopped.
//
// `answer_delay` (may be empty) gives, per frame, how long to hold its answer
// back: a slow press, for trying what a late reply does to the other end.
// Frames that arrive meanwhile wait their turn, as on a press that answers
// one frame at a time.
common::Result<void> ServeFakePress(Port& line, Port& press, const std::function<bool()>& stopped,
                                    const std::function<void(const std::string&)>& report,
                                    Duration frame_gap = std::chrono::milliseconds(200),
                                    const std::function<Duration(const Bytes& frame)>& answer_delay = {});

}  // namespace inkhaven::protocol
