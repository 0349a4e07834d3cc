#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/download/downloader.h"
#include "platform/download/test_http_server.h"
#include "platform/test_support.h"

namespace narvos::download {
namespace {

namespace fs = std::filesystem;
using narvos::download::testing::TestHttpServer;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using ::testing::HasSubstr;

constexpr const char* kDriverFolder = "Download/Narvos/Driver";

// Records what the component reports; interrupts once `stop_after` bytes
// have arrived (never when negative).
class RecordingListener : public TransferListener {
 public:
  explicit RecordingListener(long long stop_after = -1) : stop_after_(stop_after) {}
  bool Progress(std::string_view title, std::uint64_t done, std::uint64_t total) override {
    ++calls;
    last_title = title;
    last_done = done;
    last_total = total;
    return stop_after_ < 0 || done < static_cast<std::uint64_t>(stop_after_);
  }
  int calls = 0;
  std::string last_title;
  std::uint64_t last_done = 0, last_total = 0;

 private:
  long long stop_after_;
};

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

class CurlDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_ / kDriverFolder);
    WriteBytes(site_ / kDriverFolder / "list.asp", "<html/>");
    WriteBytes(site_ / kDriverFolder / "Beta.drv", "[Centralino]\r\nMarca=Beta\r\n");
    WriteBytes(site_ / kDriverFolder / "Alfa.zip", big_);
    std::string error;
    dl_ = CreateCurlDownloader(
        Timeouts{std::chrono::milliseconds(5000), std::chrono::seconds(1), 1}, &error);
    ASSERT_NE(dl_, nullptr) << error;
  }

  std::string Remote(std::string_view name) const {
    return server_.Address() + "/" + kDriverFolder + "/" + std::string(name);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 1; i <= dl_->NumeroFile(); ++i) names.push_back(dl_->NomeFile(i));
    return names;
  }

  const std::string big_ = std::string(256 * 1024, 'z') + "end";
  TempDir site_;
  TempDir local_;
  TestHttpServer server_{site_.path()};
  std::unique_ptr<Downloader> dl_;
};

TEST_F(CurlDownloaderTest, ListsAFolderAsTheSiteGivesIt) {
  server_.AddListingName("/Download/Narvos/Driver/", "../x.zip");
  ASSERT_TRUE(dl_->ElencaCartella(server_.Address(), kDriverFolder)) << dl_->UltimoErrore();
  EXPECT_FALSE(dl_->Interrotto());
  EXPECT_EQ(dl_->UltimoErrore(), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alfa.zip", "Beta.drv", "list.asp", "../x.zip"}));
  EXPECT_EQ(dl_->NomeFile(0), "");
  EXPECT_EQ(dl_->NomeFile(5), "");
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/Download/Narvos/Driver/"});

  fs::create_directories(site_ / "Carrier/Regno Unito");
  WriteBytes(site_ / "Carrier/Regno Unito/Tele UK#1.zip", "x");
  ASSERT_TRUE(dl_->ElencaCartella(server_.Address(), "Carrier/Regno Unito")) << dl_->UltimoErrore();
  EXPECT_EQ(Names(), std::vector<std::string>{"Tele UK#1.zip"});
}

TEST_F(CurlDownloaderTest, FailedListingNamesTheAddressAndTheCause) {
  ASSERT_TRUE(dl_->ElencaCartella(server_.Address(), kDriverFolder));
  ASSERT_EQ(dl_->NumeroFile(), 3);

  std::string closed_address;
  {
    TempDir empty;
    TestHttpServer gone(empty.path());
    closed_address = gone.Address();
  }
  struct Case {
    const char* name;
    std::string address, folder, want_in_error;
    std::string causa;  // the Italian cause the text begins with
  };
  const std::string https = "https://" + server_.Address().substr(7);
  const std::string mancante = "file o cartella inesistente sul sito (stato HTTP 404)";
  const Case cases[] = {
      {"missing folder", server_.Address(), "Download/None", "404", mancante},
      {"nobody listening", closed_address, kDriverFolder, closed_address,
       "impossibile connettersi al sito"},
      {"https is never plain http", https, kDriverFolder, https,
       "connessione sicura con il sito non riuscita"},
      {"other schemes refused", "file://" + site_.path().string(), kDriverFolder, "file://",
       "protocollo non ammesso per l'indirizzo"},
      {"user and password hidden", "http://user:secret@127.0.0.1:" + server_.Address().substr(17),
       "Download/None", "404", mancante},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dl_->ElencaCartella(c.address, c.folder));
    EXPECT_FALSE(dl_->Interrotto());
    EXPECT_EQ(dl_->NumeroFile(), 0);
    EXPECT_THAT(dl_->UltimoErrore(), HasSubstr(c.want_in_error));
    EXPECT_THAT(dl_->UltimoErrore(), HasSubstr(c.folder + "/)"));
    EXPECT_TRUE(dl_->UltimoErrore().starts_with(c.causa + " (")) << dl_->UltimoErrore();
    EXPECT_THAT(dl_->UltimoErrore(), ::testing::Not(HasSubstr("secret")));
  }
}

TEST_F(CurlDownloaderTest, DownloadsAFileWholeWhileTheListenerIsTold) {
  RecordingListener listener;
  dl_->SetListener(&listener);
  dl_->Titolo("wizardcfg di Narvo\xE2\x80\x99s");
  const fs::path local = local_ / "Alfa.zip";
  WriteBytes(local, "old");
  ASSERT_TRUE(dl_->ScaricaFile(Remote("Alfa.zip"), local)) << dl_->UltimoErrore();
  EXPECT_FALSE(dl_->Interrotto());
  EXPECT_EQ(ReadBytes(local), big_);
  EXPECT_EQ(Entries(local_.path()), std::vector<fs::path>{"Alfa.zip"});
  EXPECT_GT(listener.calls, 0);
  EXPECT_EQ(listener.last_title, "wizardcfg di Narvo\xE2\x80\x99s");
  EXPECT_EQ(dl_->Titolo(), "wizardcfg di Narvo\xE2\x80\x99s");

  fs::create_directories(site_ / "C");
  WriteBytes(site_ / "C/Tele UK#1 100%.zip", "uk");
  ASSERT_TRUE(dl_->ScaricaFile(server_.Address() + "/C/Tele UK#1 100%.zip", local_ / "uk.zip"))
      << dl_->UltimoErrore();
  EXPECT_EQ(ReadBytes(local_ / "uk.zip"), "uk");
}

TEST_F(CurlDownloaderTest, FailedDownloadLeavesTheOldFileAlone) {
  server_.Answer404("/Download/Narvos/Driver/Beta.drv");
  server_.CutShort("/Download/Narvos/Driver/Alfa.zip");
  fs::create_directories(site_ / "slow");
  WriteBytes(site_ / "slow/Tele.zip", big_);
  server_.Stall("/slow/Tele.zip");
  struct Case {
    const char* name;
    std::string remote;
  };
  const Case cases[] = {
      {"404", Remote("Beta.drv")},
      {"cut short", Remote("Alfa.zip")},
      {"stalled", server_.Address() + "/slow/Tele.zip"},
      {"missing", Remote("None.zip")},
  };
  const fs::path local = local_ / "Tele.zip";
  WriteBytes(local, "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dl_->ScaricaFile(c.remote, local));
    EXPECT_FALSE(dl_->Interrotto());
    EXPECT_THAT(dl_->UltimoErrore(), HasSubstr(c.remote));
    EXPECT_EQ(ReadBytes(local), "old");
    EXPECT_EQ(Entries(local_.path()), std::vector<fs::path>{"Tele.zip"});
  }
  EXPECT_FALSE(dl_->ScaricaFile(Remote("Alfa.zip"), local_ / "no folder" / "Alfa.zip"));
  EXPECT_THAT(dl_->UltimoErrore(), HasSubstr("no folder/Alfa.zip"));
}

TEST_F(CurlDownloaderTest, ListenerInterruptsAndTheNextOperationStartsClean) {
  ASSERT_TRUE(dl_->ElencaCartella(server_.Address(), kDriverFolder));
  RecordingListener stop_at_once(0);
  dl_->SetListener(&stop_at_once);
  EXPECT_TRUE(dl_->ElencaCartella(server_.Address(), kDriverFolder));
  EXPECT_TRUE(dl_->Interrotto());
  EXPECT_EQ(dl_->NumeroFile(), 0);
  EXPECT_EQ(dl_->UltimoErrore(), "");

  // Part of the file arrives, then the site stalls; the listener keeps being
  // called and stops the transfer.
  server_.Stall("/Download/Narvos/Driver/Alfa.zip", 1000);
  RecordingListener stop_midway(1);
  dl_->SetListener(&stop_midway);
  const fs::path local = local_ / "Alfa.zip";
  WriteBytes(local, "old");
  EXPECT_TRUE(dl_->ScaricaFile(Remote("Alfa.zip"), local));
  EXPECT_TRUE(dl_->Interrotto());
  EXPECT_GT(stop_midway.last_done, 0u);
  EXPECT_EQ(stop_midway.last_total, big_.size());
  EXPECT_EQ(ReadBytes(local), "old");
  EXPECT_EQ(Entries(local_.path()), std::vector<fs::path>{"Alfa.zip"});

  dl_->SetListener(nullptr);
  EXPECT_TRUE(dl_->ScaricaFile(Remote("Beta.drv"), local_ / "Beta.drv"));
  EXPECT_FALSE(dl_->Interrotto());
}

}  // namespace
}  // namespace narvos::download
