#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

namespace sorvi {

// A quit the user asks for (the Quit command, Ctrl+Q, the tray's Quit, the
// last window closed) while a metadata write runs: Qt would close every
// window it can and give up silently at the repair window that refuses, or,
// with no window to refuse, vanish while the write goes on out of sight.
// Instead the quit waits and asks first, saying why nothing quit. Once the
// user agrees, the other windows close and a small window says "Finishing
// the current write…" until the write ends; then the application quits. A
// termination request (a signal, the session ending) is not asked about.
class QuitDuringWrite : public QObject
{
    Q_OBJECT

public:
    // Whether a write runs: a metadata write of the engine, or a repair
    // window that refuses to close because its run is not over.
    using WriteRunning = std::function<bool()>;
    static bool metadataWriteRunning();

    // Watches the application's quit requests from now on; quit ends the
    // application once the write is over.
    explicit QuitDuringWrite(QObject* parent = nullptr, WriteRunning running = metadataWriteRunning,
        std::function<void()> quit = defaultQuit);
    ~QuitDuringWrite() override;

    // The question while it is open; the small window while the quit waits.
    QMessageBox* question() const { return m_question; }
    QWidget* finishingWindow() const { return m_finishing; }
    bool quitPending() const { return m_pending; }

    static constexpr int PollMs = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void defaultQuit();
    void ask();
    void quitWhenWritten();
    void checkWrite();

    WriteRunning m_running;
    std::function<void()> m_quit;
    QPointer<QMessageBox> m_question;
    QPointer<QWidget> m_finishing;
    QTimer* m_poll = nullptr;
    bool m_pending = false;
    bool m_letThrough = false;
};

} // namespace sorvi
