#pragma once
// Work of one operation spread over several sessions of the same account. A server may end a
// token that two requests use at once, so each lane has its own login and sends one request at
// a time; the lanes are the only parallelism an operation has towards the server.
#include "ca/types.h"

#include <QCoroTask>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class Transport;

namespace ca {

// How many requests an operation keeps in flight by default (the transport allows six
// connections per server).
inline constexpr int kDefaultLanes = 4;

class SessionLanes {
public:
    using Work = std::function<QCoro::Task<void>(const CaSession &, std::size_t)>;

    // first: the operation's own login, used by the first lane. lanes: at most this many
    // sessions, the others logged in when first needed.
    SessionLanes(Transport &transport, const CaSession &first, int lanes = kDefaultLanes);
    SessionLanes(const SessionLanes &) = delete;
    SessionLanes &operator=(const SessionLanes &) = delete;

    // Runs work(session, i) for every i below count, each index once, over the lanes, in index
    // order of starting. A lane whose login fails drops out (the others take its share). After
    // a work item throws, no new item starts; the items in flight finish and the first failure
    // is raised once every lane has stopped.
    QCoro::Task<void> run(std::size_t count, Work work);

    // Ends the extra sessions on the server; the first one belongs to the caller.
    QCoro::Task<void> close();

    int lanes() const { return m_lanes; }
    Transport &transport() const { return m_transport; }

private:
    struct Pass;
    QCoro::Task<void> lane(std::size_t index, std::shared_ptr<Pass> pass);

    Transport &m_transport;
    const CaSession &m_first;
    int m_lanes;
    // Sessions of lanes 1..n-1; empty until the lane first logs in, also when it failed to.
    std::vector<std::optional<CaSession>> m_extra;
    std::vector<bool> m_loginFailed;
};

} // namespace ca
