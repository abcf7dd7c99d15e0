/*
 * Connects the dictation session's signals to the recording overlay's setters, and the chord
 * runner's signals to the chord popup's setters, while the popup's language picks and dismissal
 * are sent back to the runner. Each connection names the view model or runner as its context
 * object, so Qt drops it when either side is destroyed.
 */
#include "app/main/Bindings.h"

#include "app/ChordActions.h"
#include "core/DictationSession.h"
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"

namespace bindings {

void bindRecordingOverlay(DictationSession& session, RecordingOverlayViewModel& overlay)
{
    RecordingOverlayViewModel* vm = &overlay;
    QObject::connect(&session, &DictationSession::levelChanged, vm, &RecordingOverlayViewModel::setAudioLevel);
    QObject::connect(&session, &DictationSession::liveTextChanged, vm, &RecordingOverlayViewModel::setLiveText);
    QObject::connect(&session, &DictationSession::noticeChanged, vm, &RecordingOverlayViewModel::setNotice);
    // The final text goes through the same live-text setter, and only then is the overlay marked
    // finalized.
    QObject::connect(&session, &DictationSession::finalTextShown, vm, [vm](const QString& text) {
        vm->setLiveText(text);
        vm->setIsFinalized(true);
    });
}

void bindChordPopup(ChordActionRunner& runner, ChordPopupViewModel& popup)
{
    ChordPopupViewModel* vm = &popup;
    ChordActionRunner* r = &runner;
    QObject::connect(r, &ChordActionRunner::languagesChosen, vm, [vm](const TranslationLanguages& translation) {
        vm->setSourceLanguage(translation.source);
        vm->setTargetLanguage(translation.target);
    });
    // Clearing the message first keeps a message from an earlier outcome from showing while the
    // popup waits.
    QObject::connect(r, &ChordActionRunner::processing, vm, [vm] {
        vm->setMessage(QString());
        vm->setIsProcessing(true);
    });
    QObject::connect(r, &ChordActionRunner::outcomeShown, vm, [vm](const ChordOutcome& outcome) {
        // An outcome without a result shows an empty result text.
        vm->setResultText(outcome.result.value_or(QString()));
        vm->setMessage(outcome.message, outcome.needsSettings);
        vm->setIsProcessing(false);
    });
    // The signal carries no arguments, so the runner re-translates with whatever pair both pickers
    // hold now, read back from the view model.
    QObject::connect(vm, &ChordPopupViewModel::languageChosen, r,
                     [vm, r] { r->retranslate({vm->sourceLanguage(), vm->targetLanguage()}); });
    QObject::connect(vm, &ChordPopupViewModel::dismissed, r, &ChordActionRunner::dismiss);
}

}  // namespace bindings
