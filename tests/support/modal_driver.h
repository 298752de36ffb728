// Drives the modal dialogs and message boxes that a command opens: each
// handler runs once on the next modal widget that appears, in order.  A modal
// widget that no handler expects is noted and closed, so a test never hangs.
#ifndef MODAL_DRIVER_H
#define MODAL_DRIVER_H

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class ModalDriver
{
public:
    using Handler = std::function<void(QWidget*)>;

    ModalDriver()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    /* The next modal widget is handed to `handler`, which must close it. */
    void expect(Handler handler) { m_handlers.push_back(std::move(handler)); }

    /* Records the next message box's caption, text and (if asked) icon,
     * then presses OK. */
    void expectMessageBox(QString* caption, QString* text, QMessageBox::Icon* icon = nullptr)
    {
        expect([caption, text, icon](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr) {
                w->close();
                return;
            }
            *caption = box->windowTitle();
            *text = box->text();
            if (icon != nullptr)
                *icon = box->icon();
            box->accept();
        });
    }

    /* Handlers still waiting for their modal widget. */
    size_t pending() const { return m_handlers.size(); }

    /* Captions (and texts of message boxes) of modal widgets nobody expected. */
    const QStringList& unexpected() const { return m_unexpected; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_last)
            return;
        m_last = modal;
        if (m_handlers.empty()) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            m_unexpected << modal->windowTitle() + (box != nullptr ? ": " + box->text() : QString());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
        Handler handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        handler(modal);
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<Handler> m_handlers;
    QStringList m_unexpected;
};

#endif  // MODAL_DRIVER_H
