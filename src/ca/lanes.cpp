/*
 * Runs a count of work items over several coroutine lanes, each with its own session. All lanes of
 * a run share one Pass, from which they claim indexes until none is left or a failure is recorded.
 * Lane 0 uses the caller's session, which must outlive this object; the others log in on first
 * need and keep their session for later runs until close() ends it.
 */
#include "ca/lanes.h"

#include "ca/client.h"

#include <algorithm>

namespace ca {

struct SessionLanes::Pass {
    std::size_t count = 0;
    std::size_t next = 0;
    Work work;
    std::exception_ptr failure;
};

SessionLanes::SessionLanes(Transport &transport, const CaSession &first, int lanes)
    : m_transport(transport), m_first(first), m_lanes(std::max(lanes, 1)),
      m_extra(std::size_t(m_lanes - 1)), m_loginFailed(std::size_t(m_lanes - 1), false)
{
}

QCoro::Task<void> SessionLanes::lane(std::size_t index, std::shared_ptr<Pass> pass)
{
    const CaSession *session = &m_first;
    if (index > 0) {
        auto &extra = m_extra[index - 1];
        if (!extra) {
            // A failed login is remembered across runs, so this lane does not try again.
            if (m_loginFailed[index - 1])
                co_return;
            try {
                extra = co_await login(m_transport, m_first.settings, m_first.stop);
            } catch (...) {
                m_loginFailed[index - 1] = true;   // the other lanes take its share
                co_return;
            }
        }
        session = &*extra;
    }
    while (!pass->failure && pass->next < pass->count) {
        // The index is claimed before the co_await, so a lane resumed meanwhile takes the next
        // one.
        const std::size_t i = pass->next++;
        try {
            co_await pass->work(*session, i);
        } catch (...) {
            if (!pass->failure)
                pass->failure = std::current_exception();
        }
    }
}

QCoro::Task<void> SessionLanes::run(std::size_t count, Work work)
{
    if (count == 0)
        co_return;
    auto pass = std::make_shared<Pass>();
    pass->count = count;
    pass->work = std::move(work);
    // Two items with four lanes start lanes 0 and 1 only, which costs at most one extra login.
    const std::size_t used = std::min<std::size_t>(std::size_t(m_lanes), count);
    // Tasks start eagerly: every lane is under way before the first is awaited.
    std::vector<QCoro::Task<void>> running;
    running.reserve(used);
    for (std::size_t i = 0; i < used; ++i)
        running.push_back(lane(i, pass));
    for (auto &l : running)
        co_await std::move(l);
    // Lanes that could not log in left items behind: the first lane takes them.
    if (!pass->failure && pass->next < pass->count)
        co_await lane(0, pass);
    if (pass->failure)
        std::rethrow_exception(pass->failure);
}

QCoro::Task<void> SessionLanes::close()
{
    std::vector<QCoro::Task<void>> outs;
    for (auto &extra : m_extra)
        if (extra)
            outs.push_back(logout(m_transport, *extra));
    for (auto &o : outs)
        co_await std::move(o);
    // Emptied so that a later run logs in afresh instead of using an ended token.
    for (auto &extra : m_extra)
        extra.reset();
}

} // namespace ca
