/*
 * Declares a screen with two asynchronous actions, test and save, whose progress shows in two
 * flags and whose outcome is kept as one optional result.
 */
#pragma once
// The connection settings screen: enter, test and save the server connection.
#include "ui/context.h"

#include <QCoroTask>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class SettingsView : public Screen {
    Q_OBJECT
public:
    explicit SettingsView(UiContext &ctx, QWidget *parent = nullptr);

    struct Result {
        QString kind;   // "ok", "err" or "info"
        QString message;
    };
    const std::optional<Result> &result() const { return m_result; }
    bool testing() const { return m_testing; }
    bool saving() const { return m_saving; }

    // A member coroutine holds a bare this pointer while suspended, so the screen must outlive a
    // running task.
    QCoro::Task<void> test();
    QCoro::Task<void> save();

private:
    void setResult(std::optional<Result> result);
    void updateButtons();

    // Held by reference: the context must outlive the screen.
    UiContext &m_ctx;
    QLineEdit *m_url;
    QLineEdit *m_user;
    QLineEdit *m_pass;
    QLineEdit *m_institution;
    QCheckBox *m_musee;
    QLineEdit *m_responsable;
    QLabel *m_alert;
    QPushButton *m_testButton;
    QPushButton *m_saveButton;
    bool m_testing = false;
    bool m_saving = false;
    std::optional<Result> m_result;
};
