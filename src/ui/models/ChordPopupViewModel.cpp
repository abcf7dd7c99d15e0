/*
 * Keeps the chord popup's state and reports every property change through one changed() signal, so
 * a view rereads everything on any change. chooseSourceLanguage, chooseTargetLanguage and
 * dismiss() update that state first and then send their own signal for listeners that act on the
 * user's choice.
 */
#include "ui/models/ChordPopupViewModel.h"

ChordPopupViewModel::ChordPopupViewModel(QObject* parent) : QObject(parent) {}

// Each generated setter assigns and emits changed() only when the value differs, so writing the
// current value again sends no signal.
#define WENDRA_SETTER(name, member, type)      \
    void ChordPopupViewModel::name(type v)     \
    {                                          \
        if (member != v) {                     \
            member = v;                        \
            emit changed();                    \
        }                                      \
    }
WENDRA_SETTER(setResultText, m_resultText, const QString&)
WENDRA_SETTER(setIsProcessing, m_isProcessing, bool)
WENDRA_SETTER(setActionName, m_actionName, const QString&)
WENDRA_SETTER(setSourceLanguage, m_sourceLanguage, const QString&)
WENDRA_SETTER(setTargetLanguage, m_targetLanguage, const QString&)
#undef WENDRA_SETTER

void ChordPopupViewModel::setMessage(const QString& message, bool needsSettings)
{
    if (m_message == message && m_messageNeedsSettings == needsSettings)
        return;
    m_message = message;
    m_messageNeedsSettings = needsSettings;
    emit changed();
}

void ChordPopupViewModel::chooseSourceLanguage(const QString& code)
{
    setSourceLanguage(code);
    // Emitted even when the code equals the current one, so picking the same language again still
    // counts as a choice.
    emit languageChosen();
}

void ChordPopupViewModel::chooseTargetLanguage(const QString& code)
{
    setTargetLanguage(code);
    emit languageChosen();
}

void ChordPopupViewModel::reset()
{
    // Each step emits changed() separately, so one reset can signal up to six times; setMessage's
    // default also clears the needs-Settings flag.
    setResultText(QString());
    setMessage(QString());
    setIsProcessing(false);
    setActionName(QString());
    setSourceLanguage(QStringLiteral("auto"));
    setTargetLanguage(QStringLiteral("en"));
}

void ChordPopupViewModel::dismiss()
{
    reset();
    emit dismissed();
}

QString ChordPopupViewModel::title() const
{
    return m_actionName.isEmpty() ? QStringLiteral("Action") : m_actionName;
}

bool ChordPopupViewModel::showsLanguagePickers() const
{
    // This is a case-insensitive substring test, so "Translate" and "Translation" both match.
    return m_actionName.toLower().contains(QLatin1String("translat"));
}

QPoint ChordPopupViewModel::placement(QPoint p, std::optional<QRect> area)
{
    // Mirrors the placement rules of a bottom-up coordinate system: the popup
    // sits 20 px above the pointer, or 10 px below it when it does not fit
    // above, and 4 px inside the available area's edges.
    int x = p.x() - panelWidth / 2;
    if (!area)
        return QPoint(x, p.y() - 20 - panelHeight);
    const QRect v = *area;
    const int left = v.x();
    const int right = v.x() + v.width();
    const int top = v.y();
    const int bottom = v.y() + v.height();
    if (x < left)
        x = left + 4;
    if (right < x + panelWidth)
        x = right - panelWidth - 4;
    int y;
    // Example in area (0,0,1920,1080): pointer (100,200) gives x = 100 - 180 = -80, moved to 4;
    // 200 - 20 - 280 = -100 is above the top, so y = 210.
    if (p.y() - 20 - panelHeight < top)
        y = p.y() + 10;  // below the pointer, its top 10 px under it
    else
        y = p.y() - 20 - panelHeight;
    if (y + panelHeight > bottom)
        y = bottom - panelHeight - 4;
    return QPoint(x, y);
}
