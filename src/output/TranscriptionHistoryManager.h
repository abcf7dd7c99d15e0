#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>

// One remembered dictation.
struct TranscriptionRecord {
    QUuid id;
    QString text;         // exactly as it was inserted
    QDateTime timestamp;  // when it was added
    QString format;       // name of the template used ("Raw" when none)

    bool operator==(const TranscriptionRecord&) const = default;
};

// The last few dictations of this run, newest first, for the tray popover.
// Memory only: empty at every start, never written anywhere. Main thread only.
class TranscriptionHistoryManager : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRecords = 5;
    using Clock = std::function<QDateTime()>;

    explicit TranscriptionHistoryManager(Clock clock = {}, QObject* parent = nullptr);
    static TranscriptionHistoryManager& shared();

    QList<TranscriptionRecord> records() const { return m_records; }
    // The popover empties the list directly (its "clear" action).
    void setRecords(const QList<TranscriptionRecord>& records);
    void clear() { setRecords({}); }

    // Puts a new record (fresh id, now) first; the oldest beyond five drops out.
    void add(const QString& text, const QString& format);

signals:
    void recordsChanged();

private:
    Clock m_clock;
    QList<TranscriptionRecord> m_records;
};

Q_DECLARE_METATYPE(TranscriptionRecord)
