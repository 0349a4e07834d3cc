// The recorder pages: where the recorder runs (`frmRecorder`), then for a
// recorder on this PC its device and serial port (`frmRecPc`) and the line's
// parameters (`frmParametri`), or for a recorder on another PC the paths of
// its files (`frmRecRemoto`); both branches end on `frmEndRecorder`, which
// installs the local recorder.
//
// The pages form a closed group: no session of the wizard shows
// `frmRecorder`, and only the group's own buttons show its pages.
//
// `frmRecorder` asks whether this PC receives the PBX's data (`optSi`,
// selected as it loads) or another one does (`optNo`). Avanti on `optSi`
// reads the local recorder's settings file back into the local pages when it
// lists exactly one site, does nothing when it lists more, and opens
// `frmRecPc`; on `optNo` it opens `frmRecRemoto`. Indietro goes back to the
// first page when the command line began with "1", else to the session page.
#pragma once

#include <filesystem>
#include <string_view>

#include "wizard/frame/page_frame.h"
#include "wizard/frame/window.h"

namespace narvos::wizard {

// The start of a recorder page's design: the page `name` with caption tag
// `tag`, the frame with the hint texts `testi`, and in the header band the
// kind of configuration (tag `tag_tipo`) and, when `titolo` is given, the
// title label of that name and tag.
FormDesign DisegnoPaginaRecorder(std::string name, std::string tag, const TestiSuggerimento& testi,
                                 std::string tag_tipo, std::string titolo = {},
                                 std::string tag_titolo = {});

FormDesign DisegnoFrmRecorder();

class FrmRecorder : public Page {
 public:
  explicit FrmRecorder(Context& w);

  // Frames the page, selects optSi and fills the recorder code tables.
  void Form_Load() override;
  void Form_Activate() override;
  void cmdAvanti_Click() override;
  void cmdIndietro_Click() override;
};

// Reads site `sezione` of the settings file `file` into the local pages,
// loading them as it goes: `Com` and `Dispositivo` into frmRecPc, then
// `Handshake`, `Baud`, `BitDati`, `Parita` and `Stop` into frmParametri,
// which therefore loads with the speeds of the device read. Each value found
// replaces its page's default; a missing key or a value no entry has leaves
// it. Gives the result of the last reader.
bool LeggiIniRecorder(Navigator& navigator, std::string_view sezione,
                      const std::filesystem::path& file);

}  // namespace narvos::wizard
