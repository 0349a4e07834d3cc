#include "procfront/console_view.h"

#include <csignal>
#include <ostream>

namespace narvos::procfront {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int) { g_stop_signal = 1; }

}  // namespace

void WriteMessage(std::ostream& err, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  err << kTitolo << ": " << out << std::endl;
}

ConsoleView::ConsoleView(std::ostream& err, Clock& clock)
    : err_(err), clock_(clock), last_line_ms_(clock.Millis()) {
  g_stop_signal = 0;
}

void ConsoleView::InstallStopSignals() {
  g_stop_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

bool ConsoleView::StopSignalReceived() { return g_stop_signal != 0; }

void ConsoleView::SetLabel(Label label, const std::string& text) {
  labels_[label] = text;
  // The figures are kept until the labels are cleared for the next pass
  // (the calls to process at "0": a pass tells at least one once it has
  // calls); the calls done may end at "0" (none saved).
  if (label == Label::kCalls && text == "0") {
    last_figures_.clear();
    last_line_ms_ = clock_.Millis();
  } else if (!text.empty() && (text != "0" || (label == Label::kCall && !last_figures_.empty()))) {
    last_figures_[label] = text;
  }
  // The time left comes last when the figures are shown.
  if (label == Label::kTime) ProgressLineIfDue();
}

void ConsoleView::ProgressLineIfDue() {
  if (controller_ == nullptr || !controller_->in_corso()) return;
  const int64_t now = clock_.Millis();
  if (now - last_line_ms_ < kProgressIntervalMs) return;
  auto figure = [&](Label l) {
    auto it = labels_.find(l);
    return it == labels_.end() ? std::string("0") : it->second;
  };
  if (figure(Label::kCall) == "0") return;
  last_line_ms_ = now;
  std::string line;
  // The calls to process before those done, as a reader takes them in.
  for (Label l : {Label::kCalls, Label::kCall, Label::kCallsSec, Label::kTime}) {
    auto caption = captions.find(l);
    if (caption == captions.end()) continue;
    if (!line.empty()) line += " - ";
    line += caption->second + " " + figure(l);
  }
  err_ << line << std::endl;
}

void ConsoleView::SetStatus(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  err_ << text << std::endl;
}

void ConsoleView::ShowMessage(MessageIcon, const std::string& text) { WriteMessage(err_, text); }

void ConsoleView::ProcessEvents() {
  if (g_stop_signal && !stop_sent_ && controller_ && controller_->in_corso()) {
    stop_sent_ = true;
    controller_->cmdInterrompi_Click();
  }
}

void ConsoleView::EndProgram(ExitStatus status) {
  ended_ = status;
  for (Label l : {Label::kCalls, Label::kCall, Label::kCallsSec}) {
    auto figure = last_figures_.find(l);
    auto caption = captions.find(l);
    if (figure == last_figures_.end() || caption == captions.end()) continue;
    err_ << caption->second << " " << figure->second << std::endl;
  }
}

}  // namespace narvos::procfront
