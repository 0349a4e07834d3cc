/*
 * Builds the status records used by the decoder tests, and plays the buffer and the modem for the
 * link tests. Each Peer turns the characters the program writes into its answer. PtyLine and
 * FakeLine carry those answers back, either at once or a piece at a time. WatchedPort wraps
 * another port and logs each open, close, write and flush with its tick count, so a test can
 * compare the order of steps.
 */
#include "recorder/link/sim_peers.h"

#include <algorithm>

#include "platform/db/values.h"

namespace narvos::recorder::testing {

// Sixteen fixed characters come first, so the four codes land at positions 17 to 20 as raw bytes
// of any value.
std::string Record11(unsigned char c17, unsigned char c18, unsigned char c19, unsigned char c20) {
  std::string r =
      "\x01"
      "05"
      "0032000"
      "xx"
      "045"
      "y";
  for (unsigned char c : {c17, c18, c19, c20}) r += static_cast<char>(c);
  return r;
}

// The record ends with "*" and then 0x13; SimulatedBuffer splits its two answers after the "*".
std::string Record30(char condizione, char guasto, char modello) {
  std::string r = "#0032000xx045x";
  r += condizione;
  r += "002010";
  r += guasto;
  r += modello;
  r += "0201"
       "131226"
       "1405"
       "*\x13";
  return r;
}

// Both memory strings must be seven characters long to keep the fault at 23 and the modem and
// printer flags at 39 and 40.
std::string Record40(const char* totale, const char* occupata, char guasto) {
  std::string r = "#";
  r += totale;
  r += occupata;
  r += "V002001";
  r += guasto;
  r += "x0400"
       "131226"
       "1405"
       "10"
       "*\x13";
  return r;
}

std::string SimulatedBuffer::Receive(std::string_view in) {
  std::string out;
  for (char c : in) {
    switch (state_) {
      case State::kClock:
        clock_settings_.back().push_back(c);
        // Exactly ten characters after 0x0F are taken as the setting, whatever they are, before
        // requests are heard again.
        if (clock_settings_.back().size() == 10) state_ = State::kIdle;
        break;
      case State::kFirstPartSent:
        if (c == 0x13) {
          // For model 11 the second part starts after the 18th character, otherwise after "*".
          // std::min keeps substr in range when the record is shorter.
          const size_t first = modello_ == 11 ? 18 : record_.find('*') + 1;
          out += Answer(record_.substr(std::min(first, record_.size())));
          state_ = State::kIdle;
        }
        break;
      case State::kIdle:
        if (c == 0x13) {
          ++clearings_;
          out += Answer(noise + "\x13");
        } else if (c == 0x02) {
          ++status_requests_;
          const size_t first = modello_ == 11 ? 18 : record_.find('*') + 1;
          out += Answer(record_.substr(0, first));
          state_ = State::kFirstPartSent;
        } else if (c == 0x0F) {
          clock_settings_.emplace_back();
          state_ = State::kClock;
        }
        break;
    }
  }
  return out;
}

std::string SimulatedModem::Command(const std::string& line) {
  commands_.push_back(line);
  std::string answer;
  if (line.size() < 2 || FoldCase(line.substr(0, 2)) != "at") {
    answer = "\r\nERROR\r\n";
  } else if (line.size() >= 3 && FoldChar(line[2]) == 'd') {
    ++dials_;
    connected_ = true;
    data_mode_ = true;
    answer = "\r\nCONNECT 9600\r\n";
  } else if (line.size() >= 3 && FoldChar(line[2]) == 'h') {
    // Returning here leaves connected_ set, so a silent hang-up keeps the modem connected.
    if (silent_hangup) return "";
    connected_ = false;
    answer = "\r\nOK\r\n";
  } else {
    answer = "\r\nOK\r\n";
  }
  // Silence only drops the text: the dial count, mode and command log have already changed.
  if (silent) return "";
  return (echo ? line + "\r" : "") + answer;
}

std::string SimulatedModem::Receive(std::string_view in) {
  std::string out;
  std::string to_remote;
  for (char c : in) {
    if (data_mode_) {
      // Pluses are held back, even across calls, until three make the escape or another character
      // sends them on to the remote device. There is no guard time, so "a+b" reaches the remote
      // whole.
      if (c == '+') {
        pending_plus_.push_back(c);
        if (pending_plus_ == "+++") {
          pending_plus_.clear();
          commands_.push_back("+++");
          data_mode_ = false;
          if (!silent && !silent_hangup) out += "\r\nOK\r\n";
        }
        continue;
      }
      to_remote += pending_plus_;
      pending_plus_.clear();
      to_remote.push_back(c);
      continue;
    }
    if (c == '\r') {
      out += Command(line_);
      line_.clear();
    } else {
      line_.push_back(c);
    }
  }
  // The remote gets all the data characters of one call at once, after the loop, so its answer
  // follows any modem text produced in the same call.
  if (!to_remote.empty() && remote_ != nullptr) out += remote_->Receive(to_remote);
  return out;
}

void PtyLine::Pump() {
  std::string in = pty_.ReadMaster();
  if (!in.empty()) {
    received_ += in;
    outgoing_ += peer_->Receive(in);
    Touch();
  }
  if (!outgoing_.empty()) {
    const size_t n = piece_ == 0 ? outgoing_.size() : std::min(piece_, outgoing_.size());
    pty_.WriteMaster(std::string_view(outgoing_).substr(0, n));
    outgoing_.erase(0, n);
    Touch();
  }
}

bool PtyLine::Quiet(std::chrono::milliseconds quiet) const {
  return outgoing_.empty() && std::chrono::steady_clock::now() - last_ >= quiet;
}

FakeLine::FakeLine(serial::FakeSerialPort& port, Peer& peer, size_t piece)
    : port_(port), peer_(peer), piece_(piece) {
  port_.on_write = [this](std::string_view w) {
    outgoing_ += peer_.Receive(w);
    // With piece 0, the answer arrives during the write. Otherwise it waits in outgoing_ and is
    // handed out on the port's waits.
    if (piece_ == 0) {
      port_.Arrive(outgoing_);
      outgoing_.clear();
    }
  };
  port_.on_wait = [this] {
    if (outgoing_.empty()) return;
    const size_t n = std::min(piece_ == 0 ? outgoing_.size() : piece_, outgoing_.size());
    port_.Arrive(std::string_view(outgoing_).substr(0, n));
    outgoing_.erase(0, n);
  };
}

std::vector<std::string> WatchedPort::Whats() const {
  std::vector<std::string> out;
  for (const Step& s : steps_) out.push_back(s.what);
  return out;
}

serial::Status WatchedPort::Open(int number, const serial::LineSettings& settings) {
  if (inner_.IsOpen()) Log("close");
  serial::Status st = inner_.Open(number, settings);
  if (st.ok()) {
    Log(serial::OpenLogEntry(number, settings));
  } else {
    Log("open " + std::to_string(number) + " failed");
  }
  return st;
}

void WatchedPort::Close() {
  if (inner_.IsOpen()) Log("close");
  inner_.Close();
}

serial::Status WatchedPort::Write(std::string_view bytes) {
  Log("write " + std::string(bytes));
  serial::Status st = inner_.Write(bytes);
  // The write is logged before it is tried, but only successful writes count in written_, and
  // on_write runs either way.
  if (st.ok()) written_ += bytes.size();
  if (on_write) on_write();
  return st;
}

void WatchedPort::Flush(serial::Buffers which) {
  if (inner_.IsOpen()) {
    Log(which == serial::Buffers::kReceive    ? "flush receive"
        : which == serial::Buffers::kTransmit ? "flush transmit"
                                              : "flush both");
  }
  inner_.Flush(which);
}

}  // namespace narvos::recorder::testing
