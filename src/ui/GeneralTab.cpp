/*
 * Settings tab for languages, the long-press threshold, paste and login behaviour, the microphone
 * and the service addresses. Each control writes straight to the preferences when the user acts;
 * start at login goes through a service callback instead. The preferences' changed signal runs
 * syncFromPreferences, which pushes the stored values back into the controls with their signals
 * blocked, so no write loops back. Combo boxes react only to activated, which only user choices
 * emit, and text fields save only on editingFinished, after trimming. Each time the tab is shown
 * it rereads the login state, lists the microphones again and resyncs.
 */
#include "ui/GeneralTab.h"

#include "settings/Languages.h"
#include "settings/ServiceAddress.h"
#include "settings/UserPreferences.h"
#include "ui/SettingsLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Each item shows the language name and carries its code as data; the code is what gets stored and
// matched.
QComboBox* languagePicker(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (const auto& [code, name] : languages::all())
        box->addItem(name, code);
    box->setMinimumWidth(150);
    return box;
}

QLineEdit* addressField(const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(240);
    edit->setClearButtonEnabled(true);
    return edit;
}

// Selects by item data with all signals blocked, so syncing never looks like a user choice. A
// value the list lacks ends up selected at the last index.
void selectData(QComboBox* box, const QString& value)
{
    const QSignalBlocker block(box);
    int i = box->findData(value);
    if (i < 0) {
        // A stored value the list does not offer stays visible as it is.
        box->addItem(value, value);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

}  // namespace

GeneralTab::GeneralTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Language.
    auto* language = new FormSection(QStringLiteral("Language"), body);
    m_input = languagePicker(body);
    m_output = languagePicker(body);
    language->addRow(QStringLiteral("Input Language"), m_input);
    language->addRow(QStringLiteral("Output Language"), m_output);
    column->addWidget(language);

    // Activation.
    auto* activation = new FormSection(QStringLiteral("Activation"), body);
    auto* thresholdBox = new QWidget(body);
    auto* tcol = new QVBoxLayout(thresholdBox);
    tcol->setContentsMargins(0, 2, 0, 2);
    tcol->setSpacing(4);
    auto* trow = new QHBoxLayout;
    trow->addWidget(makeLabel(QStringLiteral("Long-press threshold"), Style::font(13), Style::primaryText(pal), thresholdBox));
    trow->addStretch(1);
    m_thresholdValue = makeLabel(QString(), Style::monoFont(13), Style::secondaryText(pal), thresholdBox);
    trow->addWidget(m_thresholdValue);
    tcol->addLayout(trow);
    m_slider = new QSlider(Qt::Horizontal, thresholdBox);
    // One slider step is 50 ms.
    m_slider->setRange(SettingsLogic::thresholdMinimum / SettingsLogic::thresholdStep,
                       SettingsLogic::thresholdMaximum / SettingsLogic::thresholdStep);
    // With single and page steps of one, each key press or page click moves the slider by exactly
    // one threshold step, and a tick marks every step.
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setTickInterval(1);
    tcol->addWidget(m_slider);
    tcol->addWidget(makeLabel(QStringLiteral("How long you must hold spacebar before recording starts"), Style::font(11),
                              Style::secondaryText(pal), thresholdBox));
    activation->addWidget(thresholdBox);
    column->addWidget(activation);

    // Pasting.
    auto* pasting = new FormSection(QStringLiteral("Pasting"), body);
    m_pasteOnlyWhereStarted = new Switch(Switch::Size::regular, body);
    pasting->addRow(QStringLiteral("Paste only where you started"), m_pasteOnlyWhereStarted);
    auto* pastingNote = makeLabel(QStringLiteral("If you switch windows before the text is ready, it waits on the "
                                                 "clipboard instead. Off: the text goes wherever the keyboard is then."),
                                  Style::font(11), Style::secondaryText(pal), body);
    pastingNote->setWordWrap(true);
    pasting->addWidget(pastingNote);
    column->addWidget(pasting);

    // Startup.
    auto* startup = new FormSection(QStringLiteral("Startup"), body);
    m_startAtLogin = new Switch(Switch::Size::regular, body);
    startup->addRow(QStringLiteral("Start Wendra at login"), m_startAtLogin);
    column->addWidget(startup);

    // Addresses and microphone.
    auto* connections = new FormSection(QStringLiteral("Microphone and Services"), body);
    // Filled by fillMicrophones, here and on every show.
    m_microphone = new QComboBox(body);
    m_microphone->setMinimumWidth(240);
    connections->addRow(QStringLiteral("Microphone"), m_microphone);
    // An empty address is allowed and is saved as empty.
    m_formattingUrl = addressField(QStringLiteral("Not set: text is not reformatted"), body);
    connections->addRow(QStringLiteral("Formatting service address"), m_formattingUrl);
    m_formattingUrlProblem = makeLabel(QString(), Style::font(11), QColor(0xd7, 0x3a, 0x49), body);
    m_formattingUrlProblem->setWordWrap(true);
    m_formattingUrlProblem->hide();
    connections->addWidget(m_formattingUrlProblem);
    m_modelUrl = addressField(QStringLiteral("Address of the Whisper model files"), body);
    connections->addRow(QStringLiteral("Model download address"), m_modelUrl);
    m_providerUrl = addressField(QStringLiteral("Not set: sign-in is off"), body);
    connections->addRow(QStringLiteral("Sign-in provider address"), m_providerUrl);
    m_providerUrlProblem = makeLabel(QString(), Style::font(11), QColor(0xd7, 0x3a, 0x49), body);
    m_providerUrlProblem->setWordWrap(true);
    m_providerUrlProblem->hide();
    connections->addWidget(m_providerUrlProblem);
    m_clientId = addressField(QStringLiteral("Client ID registered with the provider"), body);
    connections->addRow(QStringLiteral("Sign-in client ID"), m_clientId);
    column->addWidget(connections);
    column->addStretch(1);
    scroll->setWidget(body);

    UserPreferences* prefs = m_services.preferences;
    // activated fires only for user choices, not for the selections made in selectData; the item's
    // data, a language code, is what gets stored.
    connect(m_input, &QComboBox::activated, this, [this, prefs](int i) {
        if (prefs)
            prefs->setSelectedLanguage(m_input->itemData(i).toString());
    });
    connect(m_output, &QComboBox::activated, this, [this, prefs](int i) {
        if (prefs)
            prefs->setOutputLanguage(m_output->itemData(i).toString());
    });
    // valueChanged also fires on programmatic setValue, which is why syncFromPreferences blocks
    // it. Steps times the step size gives milliseconds: with a step of 50, slider value 8 gives
    // 400.
    connect(m_slider, &QSlider::valueChanged, this, [prefs](int steps) {
        if (prefs)
            prefs->setLongPressThresholdMs(SettingsLogic::thresholdFromSlider(double(steps) * SettingsLogic::thresholdStep));
    });
    connect(m_startAtLogin, &QAbstractButton::toggled, this, [this](bool on) {
        // A failure is ignored: the switch keeps the user's choice until the
        // tab next appears and reads the real state.
        if (m_services.setStartAtLogin)
            m_services.setStartAtLogin(on);
    });
    connect(m_pasteOnlyWhereStarted, &QAbstractButton::toggled, this, [prefs](bool on) {
        if (prefs)
            prefs->setPasteOnlyWhereStarted(on);
    });
    // Empty data here means the System default item.
    connect(m_microphone, &QComboBox::activated, this, [this, prefs](int i) {
        if (prefs)
            prefs->setAudioInputDevice(m_microphone->itemData(i).toString());
    });
    // Each connection uses the field as its context, so it ends with the field; the text is
    // trimmed before it is stored.
    auto bindText = [prefs](QLineEdit* edit, void (UserPreferences::*setter)(const QString&)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, prefs, setter] {
            if (prefs)
                (prefs->*setter)(edit->text().trimmed());
        });
    };
    // Addresses that text or sign-in codes go to: refused with the reason
    // unless https (or http on this computer); the stored one stays.
    auto bindServiceAddress = [prefs](QLineEdit* edit, QLabel* problemLabel,
                                      void (UserPreferences::*setter)(const QString&)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, problemLabel, prefs, setter] {
            // Empty text skips the check and is saved, which clears the address. Otherwise the
            // text is parsed in StrictMode and serviceaddress::problem judges the result.
            const QString text = edit->text().trimmed();
            const std::optional<QString> problem =
                text.isEmpty() ? std::nullopt : serviceaddress::problem(QUrl(text, QUrl::StrictMode));
            // A good address also clears and hides an earlier problem message.
            problemLabel->setText(problem ? QStringLiteral("Not saved: ") + *problem : QString());
            problemLabel->setVisible(problem.has_value());
            if (!problem && prefs)
                (prefs->*setter)(text);
        });
    };
    bindServiceAddress(m_formattingUrl, m_formattingUrlProblem, &UserPreferences::setFormattingServiceUrl);
    bindText(m_modelUrl, &UserPreferences::setModelDownloadBaseUrl);
    bindServiceAddress(m_providerUrl, m_providerUrlProblem, &UserPreferences::setSignInProviderUrl);
    bindText(m_clientId, &UserPreferences::setSignInClientId);
    // Any preference change, from this tab or elsewhere, resyncs the controls.
    if (prefs)
        connect(prefs, &UserPreferences::changed, this, &GeneralTab::syncFromPreferences);

    // Microphones are listed first because syncFromPreferences selects the stored device among the
    // items this fills.
    fillMicrophones();
    syncFromPreferences();
}

void GeneralTab::fillMicrophones()
{
    // Signals stay blocked while the list is cleared and refilled, so the lost selection never
    // reaches the preferences; syncFromPreferences restores it afterwards.
    const QSignalBlocker block(m_microphone);
    m_microphone->clear();
    // The first item, with empty data, stands for the system default device.
    m_microphone->addItem(QStringLiteral("System default"), QString());
    if (m_services.audioInputs) {
        const QList<QPair<QString, QString>> devices = m_services.audioInputs();
        // labels is indexed alongside devices, so it must hold one entry per device; the first of
        // each pair is the device id stored as item data.
        const QStringList labels = SettingsLogic::microphoneLabels(devices);
        for (int i = 0; i < devices.size(); ++i)
            m_microphone->addItem(labels[i], devices[i].first);
    }
}

void GeneralTab::syncFromPreferences()
{
    UserPreferences* prefs = m_services.preferences;
    // Without preferences the controls keep their initial state.
    if (!prefs)
        return;
    selectData(m_input, prefs->selectedLanguage());
    selectData(m_output, prefs->outputLanguage());
    const int ms = prefs->longPressThresholdMs();
    // The label is built from the stored milliseconds. The slider gets them divided by the step,
    // rounded down and clamped to its range: 475 with a step of 50 gives 9.
    m_thresholdValue->setText(SettingsLogic::thresholdText(ms));
    {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(qBound(m_slider->minimum(), ms / SettingsLogic::thresholdStep, m_slider->maximum()));
    }
    {
        const QSignalBlocker block(m_pasteOnlyWhereStarted);
        m_pasteOnlyWhereStarted->setChecked(prefs->pasteOnlyWhereStarted());
    }
    // A device that is no longer listed still shows, because selectData adds it with its id as the
    // label.
    selectData(m_microphone, prefs->audioInputDevice());
    auto setText = [](QLineEdit* edit, const QString& value) {
        // A focused field is left alone so a resync doesn't overwrite what the user is typing. An
        // equal value is not set again, since setText would move the cursor and clear the undo
        // history.
        if (!edit->hasFocus() && edit->text() != value)
            edit->setText(value);
    };
    setText(m_formattingUrl, prefs->formattingServiceUrl());
    setText(m_modelUrl, prefs->modelDownloadBaseUrl());
    setText(m_providerUrl, prefs->signInProviderUrl());
    setText(m_clientId, prefs->signInClientId());
}

void GeneralTab::refreshStartAtLogin()
{
    const QSignalBlocker block(m_startAtLogin);
    // Shows unchecked when there is no startAtLogin callback. Signals are blocked so reading the
    // state doesn't call setStartAtLogin.
    m_startAtLogin->setChecked(m_services.startAtLogin && m_services.startAtLogin());
}

void GeneralTab::showEvent(QShowEvent* event)
{
    // Runs on every show so that a login entry changed outside the app and newly plugged
    // microphones appear; the order fills the microphone list before the stored device is
    // selected.
    refreshStartAtLogin();
    fillMicrophones();
    syncFromPreferences();
    QWidget::showEvent(event);
}
