/*
 * Turns engine event callbacks into text on standard error. dispatch drops anything that is not
 * valid UTF-8 holding a JSON object with a string "kind", then sends "progress" and "log" events
 * to their handlers. Off a terminal, each event is written at once as one prefixed plain line. On
 * a terminal, output goes through one process-wide Renderer that keeps the live bars at the
 * bottom: before printing anything else it erases them with cursor-up sequences, then draws them
 * again. A ticker thread, started by the first spinner, shares the renderer's mutex and advances
 * the spinner frames on each tick.
 */
#include "runner/cli_events.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/debug_quote.h"
#include "base/saturate.h"
#include "base/utf8.h"
#include "runner/fill.h"

namespace quiba::runner::cli_events {
namespace {

// determinate_style hands out this template, but render_bar lays the line out itself: a 24-column
// bold label, 30 cells, then position and length each padded to 5.
constexpr std::string_view kBarTemplate =
    "{prefix:24!.bold} {bar:30.cyan/blue} {pos:>5}/{len:<5} {wide_msg:.dim}";
constexpr std::string_view kSpinnerTemplate = "{prefix:24!.bold} {spinner:.cyan} {wide_msg:.dim}";
// Five characters: full, three partials from most to least filled, and empty; render_bar splits
// them with split_chars.
constexpr std::string_view kBarChars = "\u2588\u2593\u2592\u2591 ";
constexpr int kTickMs = 120;
// Spinner frames; the last one is shown once the spinner has finished.
constexpr const char* kSpinnerFrames[] = {"\u2801", "\u2802", "\u2804", "\u2840", "\u2880",
                                          "\u2820", "\u2810", "\u2808", " "};
// The count of turning frames. Ticks wrap modulo 8, so they never reach index 8, the blank frame
// shown once a spinner has finished.
constexpr std::size_t kSpinnerTicks = 8;

constexpr std::string_view kPrefixWarn = "[WARN]  ";
constexpr std::string_view kPrefixError = "[ERROR] ";
constexpr std::string_view kPrefixDebug = "[DEBUG] ";
constexpr std::string_view kYellow = "\x1b[33m", kRed = "\x1b[31m", kDim = "\x1b[2m",
                           kBold = "\x1b[1m", kCyan = "\x1b[36m", kBlue = "\x1b[34m",
                           kReset = "\x1b[0m";

// The plain "[PROGRESS] label: ..." lines used off a terminal, filled by plain_progress_line.
constexpr std::string_view kStartLine = "[PROGRESS] {}: {}\n";
constexpr std::string_view kStartCounted = "0/{} {}";
constexpr std::string_view kStartIndeterminate = "indeterminate {}";
constexpr std::string_view kDoneLine = "[PROGRESS] {}: {}{}\n";
constexpr std::string_view kDoneCounted = "{}/{} done";
constexpr std::string_view kFailLine = "[PROGRESS] {}: FAILED{}\n";
// Appended only when the event has a non-empty message.
constexpr std::string_view kSuffix = " \u2014 {}";
constexpr std::string_view kDoneMark = "\u2713 {}";
constexpr std::string_view kDoneMarkMsg = "\u2713 {} \u2014 {}";
constexpr std::string_view kFailMark = "\u2717 {}";
constexpr std::string_view kFailMarkMsg = "\u2717 {} \u2014 {}";

// Splits s into views of one UTF-8 character each, since utf8_next moves pos past exactly one
// character. The views point into s, so s must outlive the result; kBarChars is a static constant.
std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    utf8_next(s, pos);
    out.push_back(s.substr(start, pos - start));
  }
  return out;
}

// Pads with spaces or cuts to exactly `width` characters.
std::string fit(std::string_view s, std::size_t width) {
  // Counts characters, not bytes, so an "é" takes one column. For example, fit("abc", 5) gives
  // "abc  ", and a 30-character label keeps only its first 24.
  std::string out;
  std::size_t n = 0, pos = 0;
  while (pos < s.size() && n < width) {
    const std::size_t start = pos;
    utf8_next(s, pos);
    out.append(s.substr(start, pos - start));
    ++n;
  }
  // n never exceeds width, so this subtraction cannot wrap.
  out.append(width - n, ' ');
  return out;
}

// Cuts to at most `width` visible characters; colour sequences (ESC [ ... m)
// take no room and are kept up to the cut.
std::string cut(std::string_view s, std::size_t width) {
  // An escape runs from ESC [ to the first byte in '@'..'~'; an escape with no such byte swallows
  // the rest of the string.
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    if (s[pos] == '\x1b' && pos + 1 < s.size() && s[pos + 1] == '[') {
      std::size_t end = pos + 2;
      while (end < s.size() && !(s[end] >= '@' && s[end] <= '~')) ++end;
      pos = end < s.size() ? end + 1 : end;
      continue;
    }
    // The width test comes after the escape test, so a colour code right after the last visible
    // character is kept. Example: cut("\x1b[2mab\x1b[0m", 2) keeps everything, while
    // cut("\x1b[2mabc", 2) gives "\x1b[2mab".
    if (n == width) break;
    utf8_next(s, pos);
    ++n;
  }
  return std::string(s.substr(0, pos));
}

// These pad by bytes; they are only given decimal digits, where bytes equal columns.
std::string pad_left(std::string s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string pad_right(std::string s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string trim_end_copy(std::string_view s) { return std::string(trim_white_end(s)); }

void write_stderr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// Asked on every draw, so a resize shows on the next redraw. Falls back to 80 when standard error
// gives no size or reports zero columns.
std::size_t terminal_columns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The display of the process; destroyed at exit, which stops its ticker.
Renderer& renderer() {
  // A function-local static, built on first use, so the renderer and its thread exist only once a
  // terminal event arrives.
  static Renderer r;
  return r;
}

// Returns the fallback when the key is missing or not a string; for example, a numeric "message"
// becomes the fallback text.
std::string string_member(const nlohmann::json& obj, const char* key, std::string fallback) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

// Bars have no steady tick (0); spinners tick every kTickMs milliseconds.
BarStyle determinate_style() { return {kBarTemplate, kBarChars, 0}; }
BarStyle indeterminate_style() { return {kSpinnerTemplate, {}, kTickMs}; }

// Checked on the first call only; if standard error is redirected later, the answer does not
// change.
bool is_tty() {
  static const bool tty = isatty(STDERR_FILENO) == 1;
  return tty;
}

// Whether "total" is present decides everywhere between a counted bar and a spinner. A missing or
// non-numeric "value" leaves the position at 0.
std::optional<ProgressEvent> read_progress(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto id = event.find("id");
  if (id == event.end() || !id->is_string()) return std::nullopt;
  ProgressEvent e;
  e.id = id->get<std::string>();
  e.event = string_member(event, "event", "");
  // Labels and messages often hold file names: no control character of
  // theirs may reach the terminal.
  e.label = escape_controls(string_member(event, "label", ""));
  e.message = escape_controls(string_member(event, "message", ""));
  // "value" goes through sat_cast into an integer; "total" stays a double until each user converts
  // it.
  if (const auto v = event.find("value"); v != event.end() && v->is_number())
    e.value = sat_cast<std::uint64_t>(v->get<double>());
  if (const auto t = event.find("total"); t != event.end() && t->is_number()) e.total = t->get<double>();
  return e;
}

// An unknown level, such as the "log" default from handle_log, gets no colour on a terminal and no
// prefix elsewhere. The prefixes are all eight bytes wide so messages line up.
std::string log_line(std::string_view level, std::string_view message, bool tty) {
  std::string out;
  if (tty) {
    std::string_view colour;
    if (level == "warn") colour = kYellow;
    else if (level == "error") colour = kRed;
    else if (level == "debug") colour = kDim;
    if (colour.empty()) return std::string(message);
    out.append(colour).append(message).append(kReset);
    return out;
  }
  if (level == "warn") out = kPrefixWarn;
  else if (level == "error") out = kPrefixError;
  else if (level == "debug") out = kPrefixDebug;
  out.append(message);
  return out;
}

// Example: a start with total 3.0 and message "x" under label "job" gives "[PROGRESS] job: 0/3
// x\n"; with no total it gives "[PROGRESS] job: indeterminate x\n". An "update" event gives
// nothing, so plain output shows only starts and ends.
std::optional<std::string> plain_progress_line(const ProgressEvent& e) {
  const std::string suffix = e.message.empty() ? std::string() : fill(kSuffix, {e.message});
  if (e.event == "start") {
    const std::string text =
        e.total ? fill(kStartCounted, {std::to_string(sat_cast<std::uint64_t>(*e.total)), e.message})
                : fill(kStartIndeterminate, {e.message});
    // Removes the trailing space left when the message is empty, so "0/3 " becomes "0/3".
    return fill(kStartLine, {e.label, trim_end_copy(text)});
  }
  if (e.event == "done") {
    std::string status = "done";
    if (e.total) {
      const std::string t = std::to_string(sat_cast<std::uint64_t>(*e.total));
      // The total is printed on both sides: "done" shows the position as having reached the total,
      // e.g. "5/5 done".
      status = fill(kDoneCounted, {t, t});
    }
    return fill(kDoneLine, {e.label, status, suffix});
  }
  if (e.event == "fail") return fill(kFailLine, {e.label, suffix});
  return std::nullopt;
}

std::string done_message(std::string_view label, std::string_view message) {
  return message.empty() ? fill(kDoneMark, {label}) : fill(kDoneMarkMsg, {label, message});
}

std::string fail_message(std::string_view label, std::string_view message) {
  std::string out(kRed);
  out += message.empty() ? fill(kFailMark, {label}) : fill(kFailMarkMsg, {label, message});
  out += kReset;
  return out;
}

// Builds the line from pieces and counts visible columns separately in `used`, because colour
// codes take no room; the message gets whatever columns remain.
std::string render_bar(const BarView& bar, std::size_t columns) {
  std::string line;
  std::size_t used = 0;
  line.append(kBold).append(fit(bar.label, 24)).append(kReset).append(" ");
  // 24 columns of label plus one space.
  used += 25;
  if (bar.length) {
    constexpr std::size_t cells = 30;
    const auto chars = split_chars(kBarChars);  // full, 3 partials, empty
    const std::uint64_t len = *bar.length;
    // A zero length counts as complete, and a position past the length is capped at a full bar.
    const double pct = len == 0 ? 1.0 : std::min(1.0, double(bar.position) / double(len));
    const double filled = pct * cells;
    const std::size_t full = std::min<std::size_t>(cells, sat_cast<std::size_t>(filled));
    const bool head = filled > 0.0 && full < cells;
    std::string done_part, rest_part;
    for (std::size_t i = 0; i < full; ++i) done_part.append(chars[0]);
    if (head) {
      const std::size_t partials = chars.size() - 2;
      // The fraction of the head cell picks a partial character; the min keeps the index at 1 or
      // more, so the head is never the full character. Worked example with 30 cells: 21.0 filled
      // gives chars[3], the lightest; 21.5 gives step 1 and chars[2]; 21.9 gives step 2 and
      // chars[1].
      const std::size_t step = sat_cast<std::size_t>((filled - double(full)) * double(partials));
      done_part.append(chars[partials - std::min(step, partials - 1)]);
    }
    // Empty cells fill up to exactly 30, e.g. 21 full, 1 head and 8 empty.
    for (std::size_t i = full + (head ? 1 : 0); i < cells; ++i) rest_part.append(chars.back());
    line.append(kCyan).append(done_part).append(kReset);
    line.append(kBlue).append(rest_part).append(kReset);
    const std::string pos = pad_left(std::to_string(bar.position), 5);
    const std::string lens = pad_right(std::to_string(len), 5);
    line.append(" ").append(pos).append("/").append(lens).append(" ");
    used += cells + 1 + pos.size() + 1 + lens.size() + 1;
  } else {
    // A finished spinner shows the blank frame at index kSpinnerTicks; a running one shows its
    // current tick.
    const char* glyph = bar.finished ? kSpinnerFrames[kSpinnerTicks] : kSpinnerFrames[bar.tick % kSpinnerTicks];
    line.append(kCyan).append(glyph).append(kReset).append(" ");
    used += 2;
  }
  // On a narrow terminal, room stays at zero rather than wrapping below zero, and the message is
  // dropped.
  const std::size_t room = columns > used ? columns - used : 0;
  line.append(kDim).append(cut(bar.message, room)).append(kReset);
  return line;
}

Renderer::Renderer(Sink sink) : sink_(std::move(sink)) {}

// stopping_ is set under mu_ so the ticker's wait predicate sees it, and the notify wakes the
// thread at once. Because renderer() is a static, this join runs at process exit.
Renderer::~Renderer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// Counted bars start at the event's value; spinners start at 0. Only a spinner starts the ticker.
void Renderer::start(const ProgressEvent& e) {
  std::lock_guard lk(mu_);
  auto bar = std::make_shared<BarView>();
  if (e.total) {
    bar->length = sat_cast<std::uint64_t>(*e.total);
    bar->position = e.value;
  }
  bar->label = e.label;
  if (!e.message.empty()) bar->message = e.message;
  // Erases first, while drawn_ still matches the old live list.
  clear();
  // A start that reuses a live id drops the old bar without a final line and puts the new one at
  // the end.
  if (auto old = by_id_.find(e.id); old != by_id_.end()) remove_live(old->second);
  by_id_[e.id] = bar;
  live_.push_back(bar);
  draw();
  if (!bar->length) start_ticker();
}

void Renderer::update(const ProgressEvent& e) {
  std::lock_guard lk(mu_);
  if (by_id_.empty()) return;
  const auto it = by_id_.find(e.id);
  if (it == by_id_.end()) return;
  // An update with no total leaves the position alone, and an empty message keeps the earlier one.
  // Unknown ids are ignored.
  if (e.total) it->second->position = e.value;
  if (!e.message.empty()) it->second->message = e.message;
  redraw();
}

void Renderer::finish(const ProgressEvent& e, bool failed) {
  std::lock_guard lk(mu_);
  const auto it = by_id_.find(e.id);
  if (it == by_id_.end()) return;
  std::shared_ptr<BarView> bar = it->second;
  by_id_.erase(it);
  // On success with a total, the position jumps to the total so the final line shows a full bar.
  // The message is replaced by the ✓ or ✗ text, built from the event's label.
  if (!failed && e.total) bar->position = sat_cast<std::uint64_t>(*e.total);
  bar->message = failed ? fail_message(e.label, e.message) : done_message(e.label, e.message);
  bar->finished = true;
  // A finished bar leaves the live area and stays on screen above it.
  clear();
  remove_live(bar);
  // Written once, between clear and draw, so the finished line stays fixed above the remaining
  // live bars.
  write(render_bar(*bar, terminal_columns()) + "\n");
  draw();
}

// With no live bars the line is written plainly. Otherwise the bars are erased, the line printed,
// and the bars drawn again below it, so log lines scroll above them.
void Renderer::print_line(const std::string& line) {
  std::lock_guard lk(mu_);
  if (live_.empty()) {
    write(line + "\n");
    return;
  }
  clear();
  write(line + "\n");
  draw();
}

// All renderer output passes through here; every caller already holds mu_.
void Renderer::write(std::string_view s) {
  if (sink_) {
    sink_(s);
  } else {
    write_stderr(s);
  }
}

void Renderer::remove_live(const std::shared_ptr<BarView>& bar) { std::erase(live_, bar); }

// Moves the cursor up one line per drawn bar, then returns to the line start and erases to the end
// of the screen. Example: two drawn bars give "\x1b[1A\x1b[1A\r\x1b[J". Resetting drawn_ makes a
// second clear do nothing.
void Renderer::clear() {
  std::string s;
  for (std::size_t i = 0; i < drawn_; ++i) s += "\x1b[1A";
  if (drawn_) s += "\r\x1b[J";
  drawn_ = 0;
  if (!s.empty()) write(s);
}

// Each bar ends with a line feed, leaving the cursor below the live area, which is what clear's
// cursor-up count relies on.
void Renderer::draw() {
  const std::size_t cols = terminal_columns();
  std::string s;
  for (const auto& bar : live_) s += render_bar(*bar, cols) + "\n";
  drawn_ = live_.size();
  if (!s.empty()) write(s);
}

void Renderer::redraw() {
  clear();
  draw();
}

// Called with mu_ held. Without a thread to be had (an address-space limit
// reached) the spinners stand still; the run goes on.
void Renderer::start_ticker() {
  // One thread serves all spinners. It starts at most once and runs until the renderer is
  // destroyed, even while no spinner is live.
  if (ticker_.joinable()) return;
  try {
    ticker_ = std::thread([this] { tick_loop(); });
  } catch (const std::system_error&) {
  }
}

void Renderer::tick_loop() {
  // The lock is held except while waiting, so a tick never runs in the middle of an event's clear
  // and draw.
  std::unique_lock lk(mu_);
  while (true) {
    // Waking for the stop request ends the wait at once, not after a tick.
    if (wake_.wait_for(lk, std::chrono::milliseconds(kTickMs), [this] { return stopping_; })) return;
    // Redraws only when some spinner advanced, so a screen with only counted bars is left alone.
    bool spinning = false;
    for (const auto& bar : live_)
      if (!bar->length) {
        bar->tick = (bar->tick + 1) % kSpinnerTicks;
        spinning = true;
      }
    if (spinning) redraw();
  }
}

// Declared here because dispatch, defined first, calls it.
void dispatch_checked(std::string_view bytes);

// The level defaults to "log", which gets neither colour nor prefix.
void handle_log(const nlohmann::json& event) {
  const std::string level = string_member(event, "level", "log");
  const std::string message = string_member(event, "message", "");
  if (is_tty()) {
    renderer().print_line(log_line(level, message, true));
  } else {
    write_stderr(log_line(level, message, false) + "\n");
  }
}

// Off a terminal, the renderer is never created. Progress events of other kinds are dropped.
void handle_progress(const nlohmann::json& event) {
  const auto e = read_progress(event);
  if (!e) return;
  if (!is_tty()) {
    if (auto line = plain_progress_line(*e)) write_stderr(*line);
    return;
  }
  if (e->event == "start") renderer().start(*e);
  else if (e->event == "update") renderer().update(*e);
  else if (e->event == "done") renderer().finish(*e, false);
  else if (e->event == "fail") renderer().finish(*e, true);
}

// A null or empty buffer is ignored. Any exception raised while handling an event is swallowed.
void dispatch(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  try {
    dispatch_checked(std::string_view(text, length));
  } catch (...) {
    // The renderer never stops the run.
  }
}

void dispatch_checked(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return;
  // Parsed with exceptions off: malformed JSON gives a discarded value instead of throwing.
  const nlohmann::json event = nlohmann::json::parse(bytes, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  const auto kind = event.find("kind");
  if (kind == event.end() || !kind->is_string()) return;
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "progress") handle_progress(event);
  else if (k == "log") handle_log(event);
}

}  // namespace quiba::runner::cli_events
