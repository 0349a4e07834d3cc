// A download site for tests: a small HTTP/1.1 server on 127.0.0.1 with an
// ephemeral port, serving a folder the way the download component expects
// (see downloader.h), with faults on demand.
//
// - GET of "/<folder>/" (a path ending in "/") answers the listing of that
//   folder below the root: the names of its regular files sorted by byte
//   order, one per line, ended by CR LF, followed by any extra names added
//   with AddListingName. A missing folder answers 404.
// - GET of any other path answers the file's bytes; a missing file answers 404.
// - Request paths are %-decoded; a query is ignored; a path with a ".."
//   component answers 404.
// A request that does not start as an HTTP request (a TLS greeting) answers
// 400 at once. Each answer closes its connection. Connections are served on threads of
// their own; the destructor ends them all, stalled ones included.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace narvos::download::testing {

class TestHttpServer {
 public:
  // Serves `root`. Throws std::runtime_error when no socket can be bound.
  explicit TestHttpServer(std::filesystem::path root);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // "http://127.0.0.1:<port>": the site address to give the component.
  std::string Address() const;
  const std::filesystem::path& root() const { return root_; }

  // Faults for one request path (as in the URL, decoded: "/Download/x.zip",
  // "/Download/"):
  // answers 404 even when the file exists;
  void Answer404(const std::string& path);
  // announces the whole body's length, sends half of it and closes;
  void CutShort(const std::string& path);
  // announces the whole body, sends its first `bytes_first` bytes and then
  // nothing more until the client gives up (or the server ends);
  void Stall(const std::string& path, size_t bytes_first = 0);
  // adds a line to the listing of the folder path ("/Download/": "../x.zip").
  void AddListingName(const std::string& folder_path, const std::string& name);

  // The decoded paths of the requests received so far, in order.
  std::vector<std::string> Requests() const;

 private:
  enum class Fault { kNone, k404, kCutShort, kStall };

  void AcceptLoop();
  void Serve(int fd);
  // The status line's code and the body for `path`.
  int Answer(const std::string& path, std::string* body) const;
  Fault FaultFor(const std::string& path) const;

  std::filesystem::path root_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that becomes readable when the server ends
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, size_t> stall_after_;
  std::map<std::string, std::vector<std::string>> extra_names_;
  std::vector<std::string> requests_;
};

}  // namespace narvos::download::testing
