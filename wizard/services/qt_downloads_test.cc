/*
 * Runs the Qt download component against a local test server that serves one 20000-byte file, and
 * checks when its progress window shows and how Interrompi ends a transfer.
 */
#include "wizard/services/qt_downloads.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "platform/download/test_http_server.h"
#include "platform/test_support.h"
#include "wizard/testing/qt_app.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using download::testing::TestHttpServer;
using narvos::testing::ReadBytes;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// Finds the progress window by its object name among the top-level widgets, hidden ones included;
// null before any component has made one.
QWidget* Finestra() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == kFinestraScaricamento) return w;
  }
  return nullptr;
}

class QtDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    fs::create_directories(dir_.path() / "site/Download");
    WriteBytes(dir_.path() / "site/Download/Alfa.zip", std::string(20000, 'a'));
    componente_ = downloads_.Create(nullptr);
    ASSERT_NE(componente_, nullptr);
    componente_->Titolo("wizardcfg di Narvo’s");
  }

  TempDir dir_;
  TestHttpServer server_{dir_.path() / "site"};
  Texts texts_;
  QtDownloads downloads_{texts_, {std::chrono::milliseconds(2000), std::chrono::seconds(5), 1}};
  std::unique_ptr<download::Downloader> componente_;
};

TEST_F(QtDownloadsTest, TheProgressWindowIsUpOnlyWhileATransferRuns) {
  ASSERT_TRUE(componente_->ElencaCartella(server_.Address(), "Download"));
  EXPECT_EQ(componente_->NumeroFile(), 1);
  // File names are asked for by number, starting from 1.
  EXPECT_EQ(componente_->NomeFile(1), "Alfa.zip");
  ASSERT_TRUE(
      componente_->ScaricaFile(server_.Address() + "/Download/Alfa.zip", dir_.path() / "Alfa.zip"));
  EXPECT_FALSE(componente_->Interrotto());
  EXPECT_EQ(ReadBytes(dir_.path() / "Alfa.zip"), std::string(20000, 'a'));
  QWidget* finestra = Finestra();
  ASSERT_NE(finestra, nullptr);
  EXPECT_FALSE(finestra->isVisible());
  // The window's title is the one the transfer's reports carried: the component's own title.
  EXPECT_EQ(finestra->windowTitle().toStdString(), "wizardcfg di Narvo’s");
}

TEST_F(QtDownloadsTest, InterrompiStopsAStalledTransferAndKeepsTheOldFile) {
  server_.Stall("/Download/Alfa.zip", 10);
  WriteBytes(dir_.path() / "Alfa.zip", "vecchio");
  bool visto = false;
  // Pressed from the event loop the transfer keeps running, as a user
  // would press it.
  std::function<void()> premi = [&] {
    QWidget* finestra = Finestra();
    if (finestra == nullptr || !finestra->isVisible()) {
      QTimer::singleShot(20, premi);
      return;
    }
    visto = finestra->isModal();
    finestra->findChild<QPushButton*>("cmdInterrompi")->click();
  };
  QTimer::singleShot(20, premi);
  // An interrupted download still returns true here; the interruption shows in Interrotto, and the
  // file already on disk stays untouched.
  EXPECT_TRUE(
      componente_->ScaricaFile(server_.Address() + "/Download/Alfa.zip", dir_.path() / "Alfa.zip"));
  EXPECT_TRUE(componente_->Interrotto());
  EXPECT_TRUE(visto) << "the window takes the input of the other windows";
  EXPECT_FALSE(Finestra()->isVisible());
  EXPECT_EQ(ReadBytes(dir_.path() / "Alfa.zip"), "vecchio");
}

}  // namespace
}  // namespace narvos::wizard
