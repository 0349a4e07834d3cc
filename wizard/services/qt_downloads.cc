/*
 * Puts each listing and download of the libcurl component under a modal progress window. Create
 * wraps the inner component in ComponenteConFinestra, which registers itself as the inner's
 * listener, so every progress report reaches Progress. Progress updates FinestraProgresso and then
 * asks any listener the caller set. The window's interrupt flag is cleared at the start of each
 * transfer.
 */
#include "wizard/services/qt_downloads.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace narvos::wizard {

namespace {

// Numbers of the window's status text and button text, loaded through Texts.
constexpr int kConnessione = 5018;
constexpr int kInterrompi = 5012;

QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class FinestraProgresso : public QDialog {
 public:
  FinestraProgresso(const Texts& texts) {
    setObjectName(kFinestraScaricamento);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    stato_ = new QLabel(Q(texts.Load(kConnessione)), this);
    barra_ = new QProgressBar(this);
    barra_->setTextVisible(false);
    auto* interrompi = new QPushButton(Q(texts.Load(kInterrompi)), this);
    interrompi->setObjectName("cmdInterrompi");
    layout->addWidget(stato_);
    layout->addWidget(barra_);
    layout->addWidget(interrompi, 0, Qt::AlignRight);
    setMinimumWidth(360);
    connect(interrompi, &QPushButton::clicked, this, [this] { interrotto_ = true; });
  }

  void Inizia() {
    interrotto_ = false;
    // A range of 0 to 0 makes the bar a busy indicator until a report with a known total gives it
    // a real range.
    barra_->setRange(0, 0);
  }
  // One report of the transfer; false once Interrompi was pressed.
  bool Avanza(std::string_view titolo, std::uint64_t fatti, std::uint64_t totale) {
    // The window appears only with the first report, so a transfer that never reports shows
    // nothing.
    if (!isVisible()) show();
    setWindowTitle(Q(titolo));
    if (totale > 0) {
      // The bar counts kilobytes, so that big files fit an int.
      const auto max = static_cast<int>(std::min<std::uint64_t>(
          totale / 1024 + 1, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
      barra_->setRange(0, max);
      barra_->setValue(static_cast<int>(std::min<std::uint64_t>(fatti / 1024, max)));
    }
    // The transfer blocks this thread, so the button's click and the other windows' repaints are
    // only handled here; without this call the interrupt flag could never be set.
    QCoreApplication::processEvents();
    return !interrotto_;
  }
  void Finisci() { hide(); }

 protected:
  // Escape (reject) and the close box (closeEvent, ignored) only mark the transfer interrupted;
  // the window stays up until Finisci hides it.
  void reject() override { interrotto_ = true; }
  void closeEvent(QCloseEvent* event) override {
    interrotto_ = true;
    event->ignore();
  }

 private:
  QLabel* stato_ = nullptr;
  QProgressBar* barra_ = nullptr;
  bool interrotto_ = false;
};

// The libcurl component with the window around its transfers.
class ComponenteConFinestra : public download::Downloader, public download::TransferListener {
 public:
  ComponenteConFinestra(std::unique_ptr<download::Downloader> interno, const Texts& texts)
      : interno_(std::move(interno)), finestra_(texts) {
    interno_->SetListener(this);
  }

  std::int32_t NumeroFile() const override { return interno_->NumeroFile(); }
  bool Interrotto() const override { return interno_->Interrotto(); }
  void Titolo(std::string_view title) override { interno_->Titolo(title); }
  std::string Titolo() const override { return interno_->Titolo(); }
  std::string UltimoErrore() const override { return interno_->UltimoErrore(); }
  std::string NomeFile(std::int32_t index) const override { return interno_->NomeFile(index); }
  bool ElencaCartella(std::string_view address, std::string_view folder) override {
    return ConFinestra([&] { return interno_->ElencaCartella(address, folder); });
  }
  bool ScaricaFile(std::string_view remote_path, const std::filesystem::path& local_path) override {
    return ConFinestra([&] { return interno_->ScaricaFile(remote_path, local_path); });
  }
  bool Decomprimi(const std::filesystem::path& archive,
                  const std::filesystem::path& folder) override {
    return interno_->Decomprimi(archive, folder);
  }
  void SetListener(download::TransferListener* listener) override { esterno_ = listener; }

  // The window is asked first, and the caller's listener still gets every report; the transfer
  // goes on only if both agree.
  bool Progress(std::string_view title, std::uint64_t done, std::uint64_t total) override {
    const bool avanti = finestra_.Avanza(title, done, total);
    return (esterno_ == nullptr || esterno_->Progress(title, done, total)) && avanti;
  }

 private:
  // Decomprimi does not go through here, so unpacking runs without the window.
  template <class F>
  bool ConFinestra(F operazione) {
    finestra_.Inizia();
    const bool esito = operazione();
    finestra_.Finisci();
    return esito;
  }

  std::unique_ptr<download::Downloader> interno_;
  FinestraProgresso finestra_;
  download::TransferListener* esterno_ = nullptr;
};

}  // namespace

std::unique_ptr<download::Downloader> QtDownloads::Create(std::string* error) {
  std::unique_ptr<download::Downloader> interno = download::CreateCurlDownloader(timeouts_, error);
  if (interno == nullptr) return nullptr;
  return std::make_unique<ComponenteConFinestra>(std::move(interno), texts_);
}

}  // namespace narvos::wizard
