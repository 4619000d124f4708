#pragma once
// Shows engine events on standard error: on a terminal as live bars and
// spinners with coloured log lines, otherwise as prefixed plain lines.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiba::runner::cli_events {

struct BarStyle {
  std::string_view tmpl;
  std::string_view progress_chars;  // full, partial (most to least), empty
  int tick_ms = 0;                  // steady tick; 0 for none
};
BarStyle determinate_style();
BarStyle indeterminate_style();

// The fields of a progress event as the renderer reads them.
struct ProgressEvent {
  std::string event;
  std::string id;
  std::string label;
  std::uint64_t value = 0;
  std::optional<double> total;
  std::string message;
};
// Nothing when "id" is not a string.
std::optional<ProgressEvent> read_progress(const nlohmann::json& event);

// A log line without its line feed; colours on a terminal, prefixes otherwise.
std::string log_line(std::string_view level, std::string_view message, bool tty);

// The plain line (with line feed) of a progress event off a terminal, if any.
std::optional<std::string> plain_progress_line(const ProgressEvent& e);

// The state of one bar or spinner on a terminal.
struct BarView {
  std::string label;
  std::string message;
  std::optional<std::uint64_t> length;  // absent for a spinner
  std::uint64_t position = 0;
  std::size_t tick = 0;   // spinner frame
  bool finished = false;  // a finished spinner shows its final glyph
};
// One terminal line for a bar or spinner (colours included, no line feed),
// fitted to `columns`.
std::string render_bar(const BarView& bar, std::size_t columns);

// The texts shown when a bar ends.
std::string done_message(std::string_view label, std::string_view message);
std::string fail_message(std::string_view label, std::string_view message);

// The live display on a terminal: bars in the order they started, redrawn in
// place. While a spinner is live a ticker thread advances it; the thread is
// stopped and joined when the renderer goes.
class Renderer {
 public:
  using Sink = std::function<void(std::string_view)>;
  // `sink` receives everything drawn (standard error when empty).
  explicit Renderer(Sink sink = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void start(const ProgressEvent& e);
  void update(const ProgressEvent& e);
  void finish(const ProgressEvent& e, bool failed);
  void print_line(const std::string& line);

 private:
  void write(std::string_view s);
  void remove_live(const std::shared_ptr<BarView>& bar);
  void clear();
  void draw();
  void redraw();
  void start_ticker();
  void tick_loop();

  Sink sink_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<BarView>> by_id_;
  std::vector<std::shared_ptr<BarView>> live_;
  std::size_t drawn_ = 0;
  std::thread ticker_;
};

// The event callback registered with the engine.
void dispatch(const char* text, std::size_t length);

void handle_progress(const nlohmann::json& event);
void handle_log(const nlohmann::json& event);

// Whether standard error is a terminal (computed once).
bool is_tty();

}  // namespace quiba::runner::cli_events
