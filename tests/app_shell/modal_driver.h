// Drives the modal dialogs and message boxes that a command opens: each
// handler runs once on the next modal widget that appears, in order.
#ifndef MODAL_DRIVER_H
#define MODAL_DRIVER_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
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
    }

    /* The next modal widget is handed to `handler`, which must close it. */
    void expect(Handler handler)
    {
        m_handlers.push_back(std::move(handler));
        m_timer.start();
    }

    /* Records the next message box's caption and text, then presses OK. */
    void expectMessageBox(QString* caption, QString* text)
    {
        expect([caption, text](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr) {
                w->close();
                return;
            }
            *caption = box->windowTitle();
            *text = box->text();
            box->accept();
        });
    }

    /* Handlers still waiting for their modal widget. */
    size_t pending() const { return m_handlers.size(); }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_last)
            return;
        m_last = modal;
        Handler handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        if (m_handlers.empty())
            m_timer.stop();
        handler(modal);
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<Handler> m_handlers;
};

#endif // MODAL_DRIVER_H
