#pragma once
// A task run to its end for its failure text.
#include <QCoroTask>
#include <QString>
#include <exception>

// The failure text of the task, or an empty text when it succeeded. (Keychain jobs do not
// complete under the profile's runTask (QTest::qWaitFor), while they do under QCoro::waitFor's
// own event loop, which this uses.)
template<typename T>
QCoro::Task<QString> failureTextOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

template<typename T>
QString waitFailure(QCoro::Task<T> task)
{
    return QCoro::waitFor(failureTextOf(std::move(task)));
}
