#pragma once
// Starting a coroutine "without waiting for it": the task runs on, and its failure is swallowed
// here so no exception escapes a detached coroutine.
#include <QCoroTask>
#include <utility>

namespace detail {
template<typename T>
QCoro::Task<void> swallow(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}
} // namespace detail

template<typename T>
void startDetached(QCoro::Task<T> &&task)
{
    auto wrapper = detail::swallow(std::move(task));
    // Dropping the wrapper is safe: the coroutine frame frees itself when it finishes.
    (void)wrapper;
}
