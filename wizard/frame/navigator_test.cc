/*
 * Exercises Navigator through a FakeWizard whose fake views record visibility, modal shows and
 * scripted clicks. The tests check that pages load once, that ShowNext shows before it hides, and
 * that Form_Activate runs each time a window becomes active. They also check that closing dialogs
 * hand activation back to the opener, that close requests raise the cancel dialog, and that
 * nothing happens after the program ends. Scripts registered with OnModal answer a form of that
 * name when it is shown modally. CancelDialogExit adds an installed vminer program and a log,
 * named through an environment variable, to check what Uscita does.
 */
#include "wizard/frame/navigator.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "wizard/testing/fake_wizard.h"
#include "wizard/testing/test_windows.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using testing::DialogoProva;
using testing::FakeView;
using testing::FakeWizard;
using testing::PaginaProva;
using Uno = PaginaProva<1>;
using Due = PaginaProva<2>;

// Members initialise in declaration order: the temporary folder must exist before the FakeWizard
// is built on its path, and nav_ refers into that wizard.
class NavigatorTest : public ::testing::Test {
 protected:
  narvos::testing::TempDir dir_;
  FakeWizard wizard_{dir_.path()};
  Navigator& nav_ = wizard_.navigator();

  // Gives the most recent view created for the form name; it is dereferenced unchecked, so the
  // form must already have been built.
  FakeView& View(std::string_view form) { return *wizard_.views.Last(form); }
};

TEST_F(NavigatorTest, LoadsAPageOnceAndOnlyWhenAskedFor) {
  // IfLoaded never loads: before Form it gives null, and afterwards it and Form both give the same
  // object.
  EXPECT_EQ(nav_.IfLoaded<Uno>(), nullptr);
  Uno& uno = nav_.Form<Uno>();
  EXPECT_EQ(&nav_.Form<Uno>(), &uno);
  EXPECT_EQ(nav_.IfLoaded<Uno>(), &uno);
  EXPECT_EQ(uno.loads, 1);
  // Loading does not show.
  EXPECT_FALSE(uno.view().IsVisible());
  EXPECT_EQ(uno.activations, 0);
}

TEST_F(NavigatorTest, ShowsTheNextPageThenHidesTheCaller) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  Due& due = nav_.Form<Due>();
  bool caller_shown_meanwhile = false;
  // Records, while due activates, whether uno is still visible; true shows that ShowNext shows the
  // next page before it hides the caller.
  due.on_activate = [&] { caller_shown_meanwhile = uno.view().IsVisible(); };
  nav_.ShowNext(uno, due);
  EXPECT_TRUE(caller_shown_meanwhile);
  EXPECT_TRUE(due.view().IsVisible());
  EXPECT_FALSE(uno.view().IsVisible());
  EXPECT_EQ(nav_.active(), &due);
}

TEST_F(NavigatorTest, ActivationRunsEachTimeAPageBecomesActive) {
  Uno& uno = nav_.Form<Uno>();
  Due& due = nav_.Form<Due>();
  nav_.Show(uno);
  nav_.Show(uno);  // already the active window
  EXPECT_EQ(uno.activations, 1);
  // Going forward and back through ShowNext activates uno a second time but loads neither page
  // again.
  nav_.ShowNext(uno, due);
  nav_.ShowNext(due, uno);  // Back
  EXPECT_EQ(uno.activations, 2);
  EXPECT_EQ(due.activations, 1);
  EXPECT_EQ(uno.loads, 1);
  EXPECT_EQ(due.loads, 1);
}

TEST_F(NavigatorTest, APageThatPassesOnFromItsActivationLeavesTheLastPageShown) {
  Uno& uno = nav_.Form<Uno>();
  Due& due = nav_.Form<Due>();
  PaginaProva<3>& tre = nav_.Form<PaginaProva<3>>();
  // due passes on from inside its own Form_Activate; the inner ShowNext hides due, and the outer
  // one still hides uno afterwards, so only tre stays shown.
  due.on_activate = [&] { nav_.ShowNext(due, tre); };
  nav_.Show(uno);
  nav_.ShowNext(uno, due);
  EXPECT_FALSE(uno.view().IsVisible());
  EXPECT_FALSE(due.view().IsVisible());
  EXPECT_TRUE(tre.view().IsVisible());
  EXPECT_EQ(nav_.active(), &tre);
}

TEST_F(NavigatorTest, AClosingWizardDialogActivatesItsOpenerAgainAndABoxDoesNot) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  const Services& services = wizard_.context().services;
  // A message box and a cancelled file dialog (Answer(nullopt)) are not wizard dialogs, so uno's
  // activation count stays at 1.
  services.Notify("avviso", MessageIcon::kInformation, kTitoloAttenzione);
  wizard_.fake.files.Answer(std::nullopt);
  services.files.Open({});
  EXPECT_EQ(uno.activations, 1);

  // The script presses OK on the modal dialog; closing it makes uno active again and runs its
  // Form_Activate a second time.
  wizard_.views.OnModal("frmDialogoProva", [](FakeView& v) { v.Click("cmdOk"); });
  DialogoProva& dialogo = nav_.NewDialog<DialogoProva>();
  nav_.ShowModal(dialogo);
  EXPECT_EQ(dialogo.activations, 1);
  EXPECT_TRUE(dialogo.closed());
  EXPECT_EQ(uno.activations, 2);
  EXPECT_EQ(nav_.active(), &uno);
}

TEST_F(NavigatorTest, NestedDialogsGiveActivationBackInTurn) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  DialogoProva& primo = nav_.NewDialog<DialogoProva>();
  DialogoProva* secondo = nullptr;
  // The first opens the second; the second's OK closes itself and then the
  // first, as the add-driver dialog closes the not-in-list dialog.
  wizard_.views.OnModal("frmDialogoProva", [&](FakeView&) {
    secondo = &nav_.NewDialog<DialogoProva>();
    secondo->on_ok = [&] {
      nav_.Close(*secondo);
      nav_.Close(primo);
    };
    nav_.ShowModal(*secondo);
  });
  // Scripts for the same form name are used in turn: the one above answers primo by opening
  // secondo, and this one answers secondo.
  wizard_.views.OnModal("frmDialogoProva", [](FakeView& v) { v.Click("cmdOk"); });
  nav_.ShowModal(primo);
  ASSERT_NE(secondo, nullptr);
  EXPECT_EQ(primo.activations, 2);  // opened, and again when the second closed
  EXPECT_EQ(secondo->activations, 1);
  EXPECT_EQ(uno.activations, 2);
}

TEST_F(NavigatorTest, ADialogClosingOverAHiddenPageActivatesNothing) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  DialogoProva& dialogo = nav_.NewDialog<DialogoProva>();
  // The dialog is modeless and its opener is hidden before OK closes it, so no shown window is
  // left to take activation back.
  nav_.ShowModeless(dialogo);
  nav_.Hide(uno);
  View("frmDialogoProva").Click("cmdOk");
  EXPECT_EQ(uno.activations, 1);
  EXPECT_EQ(nav_.active(), nullptr);
}

TEST_F(NavigatorTest, ACloseRequestIsRefusedWithTheCancelDialogModeless) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  // RequestClose plays the window's close button; the page stays shown and the cancel dialog opens
  // without a modal state.
  View("frmProva1").RequestClose();
  EXPECT_TRUE(uno.view().IsVisible());
  FakeView* annulla = wizard_.views.Last("frmAnnulla");
  ASSERT_NE(annulla, nullptr);
  EXPECT_TRUE(annulla->IsVisible());
  EXPECT_EQ(annulla->modal_shows(), 0);
  // A second request while it is open brings the same dialog up again.
  View("frmProva1").RequestClose();
  EXPECT_EQ(wizard_.views.All("frmAnnulla").size(), 1u);

  // Riprende closes the cancel dialog, and uno, still shown, activates again.
  annulla->Click("cmdRiprende");
  EXPECT_TRUE(annulla->closed());
  EXPECT_TRUE(uno.view().IsVisible());
  EXPECT_EQ(uno.activations, 2);
  EXPECT_FALSE(wizard_.fake.application.Ended());
}

TEST_F(NavigatorTest, AnnullaShowsTheCancelDialogModallyAndRiprendeLeavesThePageAsItWas) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  uno.view().SetText("lblConsiglio", "scritto");
  uno.view().Enable("cmdIndietro", false);
  // Runs when the cancel dialog is shown modally, which the page's Annulla button below brings
  // about.
  wizard_.views.OnModal("frmAnnulla", [](FakeView& v) {
    // The dialog's texts come from its tags.
    EXPECT_EQ(v.Caption(), "Annulla wizardcfg");
    EXPECT_EQ(v.Text("cmdRiprende"), "&Riprende");
    EXPECT_EQ(v.centred(), 1);
    v.PressEscape();  // Riprende is the cancel button
  });
  View("frmProva1").Click("cmdAnnulla");
  // No script is left, so the cancel dialog was shown modally; the label text and the button
  // states the page had survive Riprende.
  EXPECT_EQ(wizard_.views.unused_scripts("frmAnnulla"), 0u);
  EXPECT_TRUE(uno.view().IsVisible());
  EXPECT_EQ(uno.view().Text("lblConsiglio"), "scritto");
  EXPECT_FALSE(uno.view().IsEnabled("cmdIndietro"));
  EXPECT_TRUE(uno.view().IsEnabled("cmdAvanti"));
  EXPECT_FALSE(wizard_.fake.application.Ended());
}

TEST_F(NavigatorTest, NothingIsShownOrActivatedOnceTheProgramHasEnded) {
  Uno& uno = nav_.Form<Uno>();
  Due& due = nav_.Form<Due>();
  nav_.Show(uno);
  // After End, ShowNext and ShowCancelDialog return without showing anything: due is never
  // activated and no frmAnnulla view is created.
  wizard_.fake.application.End(0);
  nav_.ShowNext(uno, due);
  nav_.ShowCancelDialog(/*modal=*/false);
  EXPECT_FALSE(due.view().IsVisible());
  EXPECT_EQ(due.activations, 0);
  EXPECT_EQ(wizard_.views.Last("frmAnnulla"), nullptr);
}

TEST_F(NavigatorTest, UnloadedPagesAreLoadedAnewAndKeptAlive) {
  Uno& uno = nav_.Form<Uno>();
  nav_.Show(uno);
  // Unload hides uno and forgets its type; the next Form builds a new object while the old one
  // stays alive, so uno can still be asked.
  nav_.Unload(uno);
  EXPECT_FALSE(uno.view().IsVisible());
  EXPECT_EQ(nav_.IfLoaded<Uno>(), nullptr);
  Uno& nuova = nav_.Form<Uno>();
  EXPECT_NE(&nuova, &uno);
  EXPECT_EQ(nuova.loads, 1);
  EXPECT_EQ(uno.loads, 1);  // the old object is still there to ask
}

// Uscita restarts the import program only when start-up had closed it.
class CancelDialogExit : public NavigatorTest {
 protected:
  // Installs the vminer program in the temporary folder; TearDown kills any instance of it that is
  // running.
  void SetUp() override { miner_ = testing::InstallVminer(dir_.path()); }
  void TearDown() override { testing::KillInstances(miner_); }

  void Uscita() {
    Uno& uno = nav_.Form<Uno>();
    nav_.Show(uno);
    // Uscita is pressed on the cancel dialog that the page's Annulla shows modally.
    wizard_.views.OnModal("frmAnnulla", [](FakeView& v) { v.Click("cmdUscita"); });
    View("frmProva1").Click("cmdAnnulla");
  }

  fs::path miner_;
  // log_ uses dir_ from the base fixture, which is built first; env_ points the program's log
  // variable at it for the whole test.
  fs::path log_ = dir_.path() / "vminer.log";
  narvos::testing::ScopedEnv env_{testing::kVminerLogVariable, log_.string()};
};

TEST_F(CancelDialogExit, RestartsTheImportProgramWhenItRanAtStart) {
  // vMinerAperto set means start-up had closed the program, so Uscita must start it again.
  wizard_.state().vMinerAperto = true;
  Uscita();
  EXPECT_EQ(wizard_.fake.application.status(), 0);
  // The test polls the log until exactly one start event is there; that start carries no fields.
  ASSERT_TRUE(narvos::testing::WaitUntil(
      [&] { return testing::VminerLogEvents(log_, "start").size() == 1; }));
  EXPECT_TRUE(testing::VminerLogEvents(log_, "start")[0].fields.empty());
}

TEST_F(CancelDialogExit, OnlyEndsTheWizardOtherwise) {
  wizard_.state().vMinerAperto = false;
  Uscita();
  EXPECT_EQ(wizard_.fake.application.status(), 0);
  // No process runs from the installed executable and the log has no start: Uscita only ended the
  // wizard, with status 0.
  EXPECT_TRUE(process::FindByExecutable(miner_).empty());
  EXPECT_TRUE(testing::VminerLogEvents(log_, "start").empty());
}

}  // namespace
}  // namespace narvos::wizard
