// The wizard's windows as Qt widgets: one QDialog made from a FormDesign,
// its controls placed at their designs' places in twips (converted with the
// screen's twips per pixel) and laid out by the shared rule for such places
// (DisposizioneProgetto: a caption takes the room its text needs, what it
// would run over moves down, the window grows), and reached by name. Pages
// are top-level windows shown without a modal state; dialogs are shown
// either way. Enter presses the design's default button and Escape its
// cancel button; the close box asks the window's class (OnCloseRequest) and
// closes nothing itself.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wizard/frame/view.h"
#include "wizard/services/texts.h"

class QWidget;

namespace narvos {
class DisposizioneProgetto;
}

namespace narvos::wizard {

class QtView : public QDialog, public View {
  Q_OBJECT

 public:
  QtView(const FormDesign& design, const Texts& texts);
  ~QtView() override;

  void Show() override;
  void ShowModal(const std::function<void()>& on_shown) override;
  void Hide() override;
  void Close() override;
  bool IsVisible() const override;
  std::string Caption() const override;
  void SetCaption(std::string_view caption) override;
  void Resize(int width, int height) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Centre() override;
  void SetTextsFromTags() override;
  void SetProgramIcon() override;
  void Repaint() override;

  bool Has(std::string_view control) const override;
  std::string Text(std::string_view control) const override;
  void SetText(std::string_view control, std::string_view text) override;
  bool IsEnabled(std::string_view control) const override;
  void Enable(std::string_view control, bool enabled) override;
  bool IsShown(std::string_view control) const override;
  void ShowControl(std::string_view control, bool shown) override;
  Rect Place(std::string_view control) const override;
  void SetPlace(std::string_view control, const Rect& rect) override;
  void SetFocus(std::string_view control) override;
  bool Value(std::string_view control) const override;
  void SetValue(std::string_view control, bool value) override;
  std::vector<std::string> Items(std::string_view list) const override;
  void AddItem(std::string_view list, std::string_view text, int64_t data) override;
  void RemoveItem(std::string_view list, int index) override;
  void ClearItems(std::string_view list) override;
  int64_t ItemData(std::string_view list, int index) const override;
  int ListIndex(std::string_view list) const override;
  void SetListIndex(std::string_view list, int index) override;
  void FitColumns(std::string_view list) override;
  void SetProgress(std::string_view bar, int maximum, int value) override;
  void OnClick(std::string_view control, std::function<void()> handler) override;
  void OnChange(std::string_view control, std::function<void()> handler) override;
  void OnDoubleClick(std::string_view list, std::function<void()> handler) override;
  void OnCloseRequest(std::function<void()> handler) override;

  // The widget of a control, for tests that drive the real window.
  QWidget* Widget(std::string_view control) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Control;
  Control& Find(std::string_view name);
  const Control& Find(std::string_view name) const;
  void Build(const FormDesign& design);
  void Fire(const std::vector<std::function<void()>>& handlers);
  int Px(int twips) const;
  // Lays the controls out again, unless texts are being set in a batch.
  void Relayout();

  const Texts& texts_;
  DisposizioneProgetto* layout_ = nullptr;  // belongs to the window
  bool batch_ = false;
  std::string tag_;
  std::map<std::string, std::unique_ptr<Control>, std::less<>> controls_;
  std::vector<std::string> order_;
  int width_ = 0;
  int height_ = 0;
  bool modal_ = false;
  bool closing_ = false;
  std::function<void()> on_close_request_;
  std::map<QObject*, Control*> list_viewports_;  // a list's viewport -> the list
};

class QtViewFactory : public ViewFactory {
 public:
  explicit QtViewFactory(const Texts& texts) : texts_(texts) {}
  std::unique_ptr<View> Create(const FormDesign& design) override;

 private:
  const Texts& texts_;
};

// The caption a label shows for a caption written with mnemonics: a single
// "&" removed, "&&" shown as "&".
std::string TestoSenzaTasti(std::string_view caption);

}  // namespace narvos::wizard
