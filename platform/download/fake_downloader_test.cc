#include "platform/download/fake_downloader.h"

#include <gtest/gtest.h>

#include "platform/download/test_zip.h"
#include "platform/test_support.h"

namespace narvos::download::testing {
namespace {

using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;
using Answer = FakeDownloader::Answer;

class StopAll : public TransferListener {
 public:
  bool Progress(std::string_view, std::uint64_t, std::uint64_t) override { return false; }
};

TEST(FakeDownloaderTest, AnswersAsScriptedAndRecordsTheCalls) {
  TempDir dir;
  FakeDownloader dl;
  const std::string site = "https://download.ombrik.invalid";
  dl.SetAnswer(FakeDownloader::ListingAddress(site, "D"), Answer::Ok("list.asp\r\nAbc.zip\r\n"));
  dl.SetAnswer(site + "/D/Abc.zip", Answer::Ok("bytes"));
  dl.SetAnswer(site + "/D/Bad.zip", Answer::Fail("D/Bad.zip: broken"));

  dl.Titolo("t");
  ASSERT_TRUE(dl.ElencaCartella(site, "D"));
  EXPECT_EQ(dl.NumeroFile(), 2);
  EXPECT_EQ(dl.NomeFile(2), "Abc.zip");
  EXPECT_FALSE(dl.ElencaCartella(site, "E"));
  EXPECT_EQ(dl.NumeroFile(), 0);
  EXPECT_EQ(dl.UltimoErrore(), "file o cartella inesistente sul sito (stato HTTP 404) (" + site + "/E/)");

  WriteBytes(dir / "Abc.zip", "old");
  EXPECT_FALSE(dl.ScaricaFile(site + "/D/Bad.zip", dir / "Abc.zip"));
  EXPECT_EQ(dl.UltimoErrore(), "D/Bad.zip: broken");
  StopAll stop;
  dl.SetListener(&stop);
  EXPECT_TRUE(dl.ScaricaFile(site + "/D/Abc.zip", dir / "Abc.zip"));
  EXPECT_TRUE(dl.Interrotto());
  EXPECT_EQ(ReadBytes(dir / "Abc.zip"), "old");
  dl.SetListener(nullptr);
  EXPECT_TRUE(dl.ScaricaFile(site + "/D/Abc.zip", dir / "Abc.zip"));
  EXPECT_EQ(ReadBytes(dir / "Abc.zip"), "bytes");

  WriteZip(dir / "Abc.zip", {{"Abc.drv", "drv"}});
  EXPECT_TRUE(dl.Decomprimi(dir / "Abc.zip", dir / "driver"));
  EXPECT_EQ(ReadBytes(dir / "driver/Abc.drv"), "drv");
  dl.FailUnpack("damaged");
  EXPECT_FALSE(dl.Decomprimi(dir / "Abc.zip", dir / "driver"));
  EXPECT_EQ(dl.UltimoErrore(), "damaged");

  EXPECT_EQ(dl.calls(),
            (std::vector<std::string>{
                "Titolo t",
                "ElencaCartella " + site + "|D",
                "ElencaCartella " + site + "|E",
                "ScaricaFile " + site + "/D/Bad.zip|" + (dir / "Abc.zip").string(),
                "ScaricaFile " + site + "/D/Abc.zip|" + (dir / "Abc.zip").string(),
                "ScaricaFile " + site + "/D/Abc.zip|" + (dir / "Abc.zip").string(),
                "Decomprimi " + (dir / "Abc.zip").string() + "|" + (dir / "driver").string(),
                "Decomprimi " + (dir / "Abc.zip").string() + "|" + (dir / "driver").string(),
            }));
}

}  // namespace
}  // namespace narvos::download::testing
