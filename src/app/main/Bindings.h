#pragma once

class ChordActionRunner;
class ChordPopupViewModel;
class DictationSession;
class RecordingOverlayViewModel;

// Where the view models meet what drives them: the application controller
// binds them once at launch (the tests bind theirs the same way). Main
// thread. The bindings end with either side.
namespace bindings {

// The recording overlay's level meter, live text, notice and final text
// follow the session. Its phase (shown while recording, what is being done
// after the release, hidden at idle) reaches it through the overlay
// controller, which the application binds to the same session.
void bindRecordingOverlay(DictationSession& session, RecordingOverlayViewModel& overlay);

// The chord popup shows what the runner hands out (the languages a
// translation starts from, waiting, the result or message); its language
// pickers and its dismissal go back to the runner.
void bindChordPopup(ChordActionRunner& runner, ChordPopupViewModel& popup);

}  // namespace bindings
