/*
 * Talks to a CollectiveAccess server over its JSON web services: it logs in, searches and reads
 * occurrences and list items, and writes occurrences. login() comes first and gives the session
 * the other calls need, with its settings, token and service path. Reads pass through readCallAs,
 * which sends, checks, parses and converts; writes build their own PUT and read the server's
 * refusals themselves. Both send through sendWithToken, which replaces a refused token once.
 * isConnectionFailure sorts the resulting failures for callers.
 */
#include "ca/client.h"

#include "ca/readers.h"
#include "ca/terms.h"
#include "platform/errors.h"
#include "platform/failuretexts.h"
#include "platform/storejson.h"
#include "platform/transport.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace ca {

namespace {

const QString kServicePath = QStringLiteral("/service.php");
// Where 2.x servers moved the JSON services that 1.x serves under /service.php.
const QString kJsonServicePath = QStringLiteral("/service.php/json");

// The path comes from the session, where login() recorded the one that answered, so later calls
// need no new detection. Trimming the base keeps a typed "host/ca/" from giving
// "host/ca//service.php".
QString serviceBase(const CaSession &session)
{
    return trimBaseUrl(session.settings.baseUrl) + session.servicePath;
}

// The stop may be left out by callers that send through sendWithToken, which sets the session's
// own stop and scope on the request.
HttpRequest get(const QString &url, std::shared_ptr<RequestStop> stop = {})
{
    HttpRequest request;
    request.method = QStringLiteral("GET");
    request.url = url;
    request.stop = std::move(stop);
    return request;
}

} // namespace

// An empty text from transportEnded means it has no wording for this failure, and the caller's
// fallback is used. The logins and writes pass a full sentence; readCallAs passes an empty string,
// which tells it to let the original exception through.
QString transportFailureMessage(const TransportError &failure, const QString &request, const QString &fallback)
{
    const QString ended = failuretext::transportEnded(failure, request);
    return ended.isEmpty() ? fallback : ended;
}

// The thinnings reach only the fast reader. A body that falls back to the second parser comes out
// whole, so converters must accept members that a thinning would have left out.
Json parseAnswer(const HttpResponse &response, const QString &request, const std::vector<storejson::Thinning> &thinnings)
{
    // The fast reader gives the same value; a body it refuses goes through nlohmann's, whose
    // position of the fault ends the message.
    if (auto answer = storejson::parseInOrder(std::string_view(response.body.constData(), std::size_t(response.body.size())),
                                              thinnings))
        return std::move(*answer);
    try {
        return Json::parse(response.body.cbegin(), response.body.cend());
    } catch (const Json::parse_error &e) {
        // A body of nothing but white space is called empty rather than given a byte position,
        // which would tell the user nothing.
        const QString detail = response.body.trimmed().isEmpty()
            ? QStringLiteral("réponse vide")
            : QStringLiteral("pas du JSON, octet %1").arg(qulonglong(e.byte));
        throw CaError(QStringLiteral("La réponse du serveur à %1 n’a pas pu être lue (HTTP %2, %3).")
                          .arg(request).arg(response.status).arg(detail));
    }
}

namespace {

// Needed besides the HTTP status: a response with a success status can still carry a refusal,
// which the write calls then read from "errors".
bool answerOk(const Json &answer)
{
    return isSetMember(answer, "ok");
}

// Turns each row of "results" into a Row with make, in the server's order. An answer without
// "results" is an empty list, not a failure; a "results" of another type throws, so that a changed
// answer format is not mistaken for a search without hits.
template<typename Row>
std::vector<Row> resultRows(const Json &answer, Row (*make)(const Json &))
{
    std::vector<Row> out;
    const Json *results = given(answer, "results");
    if (!results)
        return out;
    if (!results->is_array())
        throw AnswerShapeError("unexpected answer: \"results\" is not an array");
    out.reserve(results->size());
    for (const Json &e : *results)
        out.push_back(make(e));
    return out;
}

QString textOrEmpty(const Json *value)
{
    return value ? asText(*value) : QString();
}

// A missing idno or label becomes an empty string, so one incomplete row does not fail the whole
// search.
OccurrenceHit makeHit(const Json &e)
{
    OccurrenceHit h;
    h.id = asNumber(firstGiven(e, {"occurrence_id", "id"}));
    h.idno = textOrEmpty(given(e, "idno"));
    h.label = textOrEmpty(firstGiven(e, {"display_label", "idno"}));
    return h;
}

// Reads the two id members only. findOccurrenceIdsByType has the rest of each row thinned away, so
// another member read here would have to be added to its thinning too.
OccurrenceHit makeIdHit(const Json &e)
{
    OccurrenceHit h;
    h.id = asNumber(firstGiven(e, {"occurrence_id", "id"}));
    return h;
}

ListOption makeOption(const Json &e)
{
    ListOption o;
    o.id = asNumber(firstGiven(e, {"item_id", "id"}));
    o.idno = textOrEmpty(given(e, "idno"));
    o.label = textOrEmpty(firstGiven(e, {"display_label", "idno"}));
    return o;
}

// The token is missing only when looksLike2x is true, and that is reported only when detection was
// asked for. A call with detect2x false therefore either gives a token or throws, which lets its
// callers dereference the token unchecked.
struct LoginAnswer {
    std::optional<QString> token;   // set when the login succeeded
    bool looksLike2x = false;       // the 1.x path reached a 2.x server's other controllers
};

// One login request at base + servicePath + "/auth/login". With detect2x, answers that mean
// "this is a 2.x server" are reported instead of raised.
QCoro::Task<LoginAnswer> loginAt(Transport &transport, const ConnectionSettings &settings,
                                 QString servicePath, bool detect2x, std::shared_ptr<RequestStop> stop)
{
    // HTTP Basic credentials: name and password joined by a colon, taken as UTF-8 bytes so that
    // accented letters survive, then written in Base64.
    const QByteArray credentials = (settings.username + QLatin1Char(':') + settings.password).toUtf8();
    HttpRequest request = get(trimBaseUrl(settings.baseUrl) + servicePath + QStringLiteral("/auth/login"), std::move(stop));
    request.headers.append({QStringLiteral("Authorization"),
                            QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())});
    // Ties the request to the configured address: a redirect that leaves it comes back as
    // OutOfScope and is told to the user below.
    request.scope = settings.baseUrl;

    HttpResponse response;
    try {
        response = co_await transport.sendRequest(std::move(request));
    } catch (const TransportError &e) {
        // A wrong address or a redirect elsewhere is a matter of settings, so it is raised as a
        // plain CaError. The remaining kinds become unansweredRequest, which isConnectionFailure
        // counts as a failure of the connection.
        switch (e.kind()) {
        case TransportError::Kind::OutOfScope:
            throw CaError(failuretext::serverRedirectsElsewhere(settings.baseUrl, e.url()));
        case TransportError::Kind::Scheme:
        case TransportError::Kind::InvalidUrl:
            throw CaError(failuretext::invalidServerAddress(settings.baseUrl));
        default:
            break;
        }
        throw CaError::unansweredRequest(transportFailureMessage(
            e, QStringLiteral("l’authentification"),
            failuretext::serverUnanswered(settings.baseUrl, QString::fromUtf8(e.what()))));
    }

    // Must come before the general 404 test below, which would otherwise end the login at the
    // first path and keep login() from trying the second.
    if (detect2x && response.status == 404)
        co_return LoginAnswer{std::nullopt, true};
    if (response.status == 401)
        throw CaError(failuretext::credentialsRefused(), 401);
    if (response.status == 404)
        throw CaError(failuretext::noWebService(settings.baseUrl, QStringLiteral("HTTP 404")), 404);
    if (response.status == 431)
        throw CaError(failuretext::headersTooLarge(response.cookiesDropped), 431);
    if (!response.successful())
        throw CaError(failuretext::loginFailed(response.status), response.status);

    Json answer;
    try {
        answer = parseAnswer(response, QStringLiteral("l’authentification"));
    } catch (const CaError &e) {
        // A page that is not JSON where the login should answer: some other site lives there.
        throw CaError(failuretext::noWebService(settings.baseUrl, QStringLiteral("réponse qui n’est pas du JSON")));
    }
    // The second sign of a 2.x server: status 200, no "ok", and "errors" written as an object.
    // With "errors" missing or an array, the answer goes on to the check below and is raised as an
    // invalid login.
    if (detect2x && response.status == 200 && !answerOk(answer)) {
        const Json *errors = given(answer, "errors");
        if (errors && errors->is_object())
            co_return LoginAnswer{std::nullopt, true};
    }
    if (!answerOk(answer) || !isSetMember(answer, "authToken"))
        throw CaError(QStringLiteral("Réponse d'authentification invalide."));
    co_return LoginAnswer{asText(answer["authToken"]), false};
}

// Answers this large are read on a worker: a find over 20,000 fiches takes longer than a frame
// to parse, convert and free.
constexpr qsizetype kWorkerAnswerBytes = 256 * 1024;

// Status and "ok" checks shared by the read calls, then convert turns the answer into the
// result (on a worker for a large answer, where the answer is also freed); transport failures
// pass through. failedStatus holds "{status}" where the status goes (arg() would also expand a
// "%1" that a type code might hold). url ends where the session's token goes.
// With a body, the call is a POST of that JSON. answered, when given, is called once the answer
// has arrived, before it is read.
template<typename T>
QCoro::Task<T> readCallAs(Transport &transport, const CaSession &session, QString url, QString failedStatus,
                          QString invalid, QString request, std::function<T(Json &&)> convert,
                          std::optional<QByteArray> body = std::nullopt, std::function<void()> answered = {},
                          const std::vector<storejson::Thinning> *thinnings = nullptr)
{
    // Made without stop or scope, since sendWithToken fills in both and adds the token. The texts
    // are taken by value because this coroutine outlives the caller's temporaries; transport and
    // session are references and must live until it ends.
    HttpRequest call = get(url);
    if (body) {
        call.method = QStringLiteral("POST");
        call.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
        call.body = std::move(body);
    }
    HttpResponse response;
    try {
        response = co_await sendWithToken(transport, session, std::move(call));
    } catch (const TransportError &e) {
        // A redirect away from the configured server is said as at login; a lost connection
        // passes through; a limit, a stop or a refused certificate gets its French message
        // naming the request.
        if (e.kind() == TransportError::Kind::OutOfScope)
            throw CaError(failuretext::serverRedirectsElsewhere(session.settings.baseUrl, e.url()));
        const QString message = transportFailureMessage(e, request, QString());
        if (message.isEmpty())
            throw;
        throw CaError::unansweredRequest(message);
    }
    // Called before the status is looked at, so it also runs for an answer that then fails, but
    // not when no answer came.
    if (answered)
        answered();
    if (response.status == 431)
        throw CaError(failuretext::headersTooLarge(response.cookiesDropped), 431);
    if (!response.successful())
        throw CaError(failedStatus.replace(QStringLiteral("{status}"), QString::number(response.status)),
                      response.status);
    // The result is moved out, never copied: a future's result is read by copy, and both the
    // copy and the future's own would then be made and freed on the UI thread.
    struct Outcome {
        // After read() has run, exactly one of the two is set: the value on success, the error
        // otherwise.
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Shared between this coroutine and the closure, which may run on another thread; neither has
    // to outlive the other for the result to stay valid.
    auto outcome = std::make_shared<Outcome>();
    // Parsing, the "ok" check and convert all run inside one try, and a failure is stored instead
    // of thrown. The worker and the direct path thus end at the same rethrow below, with the
    // exception's type intact. The thinnings are captured as a pointer, so the vector must outlive
    // the call; the callers here pass a static one or one returned by reference.
    auto read = [response, invalid, request, convert = std::move(convert), outcome, thinnings] {
        try {
            Json answer = thinnings ? parseAnswer(response, request, *thinnings) : parseAnswer(response, request);
            if (!answerOk(answer))
                throw CaError(invalid);
            outcome->value.emplace(convert(std::move(answer)));
        } catch (...) {
            outcome->error = std::current_exception();
        }
    };
    // A body of 262,144 bytes goes to a worker, one of 262,143 is read in place. Since the size
    // decides, convert and any callback inside it can run on either thread and must not touch
    // widgets or unguarded state. The coroutine waits for the worker, so reading is over before it
    // goes on.
    if (response.body.size() >= kWorkerAnswerBytes)
        co_await QtConcurrent::run(std::move(read));
    else
        read();
    // Tested before the value is taken: after a failure the optional is empty and must not be
    // dereferenced.
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// The conversion for callers that want the JSON itself; readCall passes it so that they share the
// checks of readCallAs.
Json wholeAnswer(Json &&answer)
{
    return std::move(answer);
}

QCoro::Task<Json> readCall(Transport &transport, const CaSession &session, QString url, QString failedStatus,
                           QString invalid, QString request)
{
    co_return co_await readCallAs<Json>(transport, session, std::move(url), std::move(failedStatus), std::move(invalid),
                                        std::move(request), &wholeAnswer);
}

std::vector<OccurrenceHit> hitsOf(Json &&answer)
{
    return resultRows(answer, &makeHit);
}

// Each hit is moved out of the answer, not copied, and turned into its item answer where the
// answer is read (on a worker for a large page), then handed to use when given.
BundlePage bundlePageOf(Json &&answer, const std::vector<std::string> &codes,
                        const std::function<void(BundleHit &&)> &use)
{
    // The total is read before the early return, so a page without rows still tells it.
    BundlePage page;
    page.total = asNumber(given(answer, "total"));
    const auto results = answer.find("results");
    if (results == answer.end() || results->is_null())
        return page;
    if (!results->is_array())
        throw AnswerShapeError("unexpected answer: \"results\" is not an array");
    page.hits.reserve(results->size());
    for (Json &e : *results) {
        // The id is taken first because the next step moves the row away. A hit whose bundles
        // cannot be turned into an answer thus still reaches the caller with the id needed to read
        // it on its own.
        BundleHit h;
        h.id = asNumber(firstGiven(e, {"occurrence_id", "id"}));
        try {
            h.answer = itemAnswerFromBundles(std::move(e), codes);
        } catch (const std::exception &) {
            // Read with its own request.
        }
        // Counts the hits that carry an answer, so the caller can tell how many are left to read
        // singly: of three hits with one unreadable, readable is 2 while all three are handed on.
        if (h.answer)
            ++page.readable;
        // With use given, page.hits stays empty and the hits exist only in the callback, one at a
        // time. It runs on whichever thread reads the answer.
        if (use)
            use(std::move(h));
        else
            page.hits.push_back(std::move(h));
    }
    results->clear();
    return page;
}

std::vector<ListOption> optionsOf(Json &&answer)
{
    return resultRows(answer, &makeOption);
}

// The query does the search, while name only words the error messages. The query is encoded as a
// whole, so "list_id:12" travels as "list_id%3A12".
QCoro::Task<std::vector<ListOption>> listItemsQuery(Transport &transport, const CaSession &session,
                                                    QString name, QString query)
{
    co_return co_await readCallAs<std::vector<ListOption>>(
        transport, session,
        serviceBase(session) + QStringLiteral("/find/ca_list_items?q=") + encodeUriComponent(query)
            + QStringLiteral("&authToken="),
        QStringLiteral("Liste %1 en échec (HTTP {status}).").arg(name),
        QStringLiteral("Liste %1 : réponse invalide.").arg(name),
        QStringLiteral("la lecture de la liste %1").arg(name), &optionsOf);
}

} // namespace

// Removes every trailing slash, not just one: "host/ca//" becomes "host/ca", and a text of slashes
// alone becomes empty. The service paths start with their own slash, so the two can be joined
// directly.
QString trimBaseUrl(const QString &baseUrl)
{
    qsizetype end = baseUrl.size();
    while (end > 0 && baseUrl.at(end - 1) == QLatin1Char('/'))
        --end;
    return baseUrl.left(end);
}

// True for a transport failure, a request left unanswered, or a status from 500 to 599; a 503
// counts, while a 401 or 404 is an answer from a working server and does not. The pointer is
// rethrown because that is how the type behind an exception_ptr is reached. A null pointer gives
// false.
bool isConnectionFailure(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError &) {
        return true;
    } catch (const CaError &e) {
        return e.unanswered() || (e.status() && *e.status() >= 500 && *e.status() <= 599);
    } catch (...) {
        return false;
    }
}

// Works on the UTF-8 bytes, not on the characters: "é" is the bytes C3 A9 and becomes "%C3%A9".
// The bytes kept as they are match JavaScript's encodeURIComponent. The reservation of three
// characters per byte is the largest size the result can reach.
QString encodeUriComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Made unsigned before the shift: where char is signed, a byte above 0x7F would be
        // negative and index outside the digits.
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\''
            || c == '(' || c == ')';
        if (keep) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0x0F]);
        }
    }
    return out;
}

// The first attempt only detects: an answer typical of 2.x is reported, and the same credentials
// are tried once more under the JSON path. That second attempt runs without detection, so what
// fails there is raised. Each attempt takes its own copy of stop, which the session keeps
// afterwards.
QCoro::Task<CaSession> login(Transport &transport, ConnectionSettings settings, std::shared_ptr<RequestStop> stop)
{
    LoginAnswer answer = co_await loginAt(transport, settings, kServicePath, true, stop);
    QString servicePath = kServicePath;
    if (answer.looksLike2x) {
        servicePath = kJsonServicePath;
        answer = co_await loginAt(transport, settings, servicePath, false, stop);
    }
    // The session keeps the full settings, password included, because sendWithToken logs in again
    // with them when the token ends.
    co_return CaSession{std::move(settings), *answer.token, servicePath, std::move(stop)};
}

// The request's url must end just where the token goes, as in "…authToken=", because the token is
// appended as is. Stop and scope are overwritten from the session. A second 401 is returned like
// any other response, so a server that keeps refusing costs one new login and no loop.
QCoro::Task<HttpResponse> sendWithToken(Transport &transport, const CaSession &session, HttpRequest request)
{
    const QString url = request.url;
    request.url = url + session.token;
    request.stop = session.stop;
    request.scope = session.settings.baseUrl;
    // Sent as a copy, since the same method, headers and body are needed again if the token is
    // refused.
    HttpResponse response = co_await transport.sendRequest(request);
    if (response.status != 401)
        co_return response;
    // The server ended the token (expired, or ended by a server that saw it used twice): a new
    // login, then the same request once more.
    const LoginAnswer again = co_await loginAt(transport, session.settings, session.servicePath, false, session.stop);
    // Stored in the caller's session although it is passed as const, so the calls that follow use
    // the new token without another login. The retry starts from the saved url, not from the one
    // that already holds the old token.
    session.token = *again.token;
    request.url = url + session.token;
    co_return co_await transport.sendRequest(std::move(request));
}

// Sends directly rather than through sendWithToken, which would answer a 401 by logging in again
// just to log out. It lets no failure out, so it can follow an operation without hiding that
// operation's own error.
QCoro::Task<void> logout(Transport &transport, const CaSession &session)
{
    try {
        // A stopped operation leaves its token to expire rather than wait on the server.
        HttpRequest request = get(serviceBase(session) + QStringLiteral("/auth/logout?authToken=") + session.token,
                                  session.stop);
        request.scope = session.settings.baseUrl;
        co_await transport.sendRequest(std::move(request));
    } catch (...) {
        // The token expires on its own.
    }
}

namespace {
// The search of every occurrence of the type, its answer turned into T by convert.
template<typename T>
QCoro::Task<T> findByType(Transport &transport, const CaSession &session, QString typeCode,
                          std::function<T(Json &&)> convert, const std::vector<storejson::Thinning> *thinnings = nullptr)
{
    // The texts are joined with + instead of arg(), so a "%" in a type code stays as it is. The
    // code is encoded together with its field name: "abc" gives "ca_occurrences.type_id%3Aabc".
    co_return co_await readCallAs<T>(
        transport, session,
        serviceBase(session) + QStringLiteral("/find/ca_occurrences?q=")
            + encodeUriComponent(QStringLiteral("ca_occurrences.type_id:") + typeCode)
            + QStringLiteral("&authToken="),
        QStringLiteral("Recherche ") + typeCode + QStringLiteral(" en échec (HTTP {status})."),
        QStringLiteral("Recherche ") + typeCode + QStringLiteral(" : réponse invalide."),
        QStringLiteral("la recherche « ") + typeCode + QStringLiteral(" »"), std::move(convert), std::nullopt, {},
        thinnings);
}
} // namespace

QCoro::Task<std::vector<OccurrenceHit>> findOccurrencesByType(Transport &transport, const CaSession &session,
                                                              QString typeCode)
{
    co_return co_await findByType<std::vector<OccurrenceHit>>(transport, session, std::move(typeCode), &hitsOf);
}

QCoro::Task<std::vector<double>> findOccurrenceIdsByType(Transport &transport, const CaSession &session, QString typeCode)
{
    // Declared as a std::function because findByType works out T from that type, which it could
    // not do from a bare lambda.
    std::function<std::vector<double>(Json &&)> ids = [](Json &&answer) {
        std::vector<double> out;
        for (const OccurrenceHit &hit : resultRows(answer, &makeIdHit))
            out.push_back(hit.id);
        return out;
    };
    // Every fiche of a collection: its hits' labels are left unbuilt.
    static const std::vector<storejson::Thinning> idsOnly{{{"results"}, {"occurrence_id", "id"}}};
    co_return co_await findByType(transport, session, std::move(typeCode), std::move(ids), &idsOnly);
}

// The arg() call with several values fills the places in one pass, so a "%2" inside a type code is
// not replaced by a date. Both dates must be valid, as an invalid QDate prints as an empty text
// and would leave a broken range.
QString modifiedQuery(const QString &typeCode, QDate from, QDate to)
{
    return QStringLiteral("ca_occurrences.type_id:%1 AND modified:\"%2 - %3\"")
        .arg(typeCode, from.toString(Qt::ISODate), to.toString(Qt::ISODate));
}

QCoro::Task<std::vector<OccurrenceHit>> findModifiedOccurrences(Transport &transport, const CaSession &session,
                                                                QString typeCode, QDate from, QDate to)
{
    // The server keeps find answers for an hour per URL: noCache, or a change made since would
    // be missed.
    const QString query = modifiedQuery(typeCode, from, to);
    co_return co_await readCallAs<std::vector<OccurrenceHit>>(
        transport, session,
        serviceBase(session) + QStringLiteral("/find/ca_occurrences?q=") + encodeUriComponent(query)
            + QStringLiteral("&noCache=1&authToken="),
        QStringLiteral("Recherche des ") + typeCode + QStringLiteral(" modifiés en échec (HTTP {status})."),
        QStringLiteral("Recherche des ") + typeCode + QStringLiteral(" modifiés : réponse invalide."),
        QStringLiteral("la recherche des « ") + typeCode + QStringLiteral(" » modifiés"), &hitsOf);
}

QCoro::Task<BundlePage> findOccurrencePage(Transport &transport, const CaSession &session, QString query,
                                           std::vector<std::string> codes, qint64 start, qint64 limit,
                                           std::function<void(BundleHit &&)> use, std::function<void()> answered)
{
    // A start of 0 is left out of the url. The answer is always asked for afresh, so successive
    // pages are not taken from answers the server kept at different times.
    QString url = serviceBase(session) + QStringLiteral("/find/ca_occurrences?q=") + encodeUriComponent(query);
    if (start > 0)
        url += QStringLiteral("&start=") + QString::number(start);
    url += QStringLiteral("&limit=%1&noCache=1&authToken=").arg(limit);
    // Built before the next statement, which moves codes into the converter; in the other order
    // the request would name no elements.
    const QByteArray body = QByteArray::fromStdString(occurrenceBundlesRequest(codes).dump());
    std::function<BundlePage(Json &&)> convert = [codes = std::move(codes), use = std::move(use)](Json &&answer) {
        return bundlePageOf(std::move(answer), codes, use);
    };
    // start counts from 0 but the messages count from 1: a start of 40 is told as fiche 41.
    const QString from = QString::number(start + 1);
    co_return co_await readCallAs<BundlePage>(
        transport, session, std::move(url),
        QStringLiteral("Lecture des fiches à partir de la %1e en échec (HTTP {status}).").arg(from),
        QStringLiteral("Fiches à partir de la %1e : réponse invalide.").arg(from),
        QStringLiteral("la lecture des fiches à partir de la %1e").arg(from), std::move(convert), body,
        std::move(answered));
}

QCoro::Task<std::vector<std::string>> findElementCodes(Transport &transport, const CaSession &session, QString typeCode)
{
    // A model without the type is treated as a malformed answer, not as a type without elements,
    // so the caller does not go on to request bundles with an empty list of codes.
    std::function<std::vector<std::string>(Json &&)> convert = [typeCode](Json &&answer) {
        auto codes = elementCodesOfType(answer, typeCode.toStdString());
        if (!codes)
            throw AnswerShapeError("unexpected answer: the model has no type " + typeCode.toStdString());
        return std::move(*codes);
    };
    co_return co_await readCallAs<std::vector<std::string>>(
        transport, session, serviceBase(session) + QStringLiteral("/model/ca_occurrences?authToken="),
        QStringLiteral("Lecture du modèle en échec (HTTP {status})."),
        QStringLiteral("Modèle : réponse invalide."), QStringLiteral("la lecture du modèle"), std::move(convert));
}

QCoro::Task<void> readOccurrence(Transport &transport, const CaSession &session, qint64 id,
                                 std::function<void(ItemAnswer &&)> use)
{
    const QString idText = QString::number(id);
    // Returns a bool only because readCallAs must keep some value; the real result is what use
    // does with the answer. For a large answer use runs on a worker, it has finished when this
    // coroutine resumes, and an exception it throws comes out of the co_await.
    std::function<bool(Json &&)> convert = [use = std::move(use)](Json &&answer) {
        use(std::move(answer));
        return true;
    };
    co_await readCallAs<bool>(
        transport, session,
        serviceBase(session) + QStringLiteral("/item/ca_occurrences/id/") + idText + QStringLiteral("?authToken="),
        QStringLiteral("Lecture de l'occurrence %1 en échec (HTTP {status}).").arg(idText),
        QStringLiteral("Occurrence %1 : réponse invalide.").arg(idText),
        QStringLiteral("la lecture de l'occurrence %1").arg(idText), std::move(convert), std::nullopt, {},
        // A campaign's answer has a row for each of its thousand fiches; the readers use a few
        // members of each.
        &relatedRowsThinning());
}

QCoro::Task<ItemAnswer> getOccurrence(Transport &transport, const CaSession &session, qint64 id)
{
    std::function<ItemAnswer(ItemAnswer &&)> whole = [](ItemAnswer &&answer) { return std::move(answer); };
    co_return co_await getOccurrenceAs<ItemAnswer>(transport, session, id, std::move(whole));
}

QCoro::Task<EditAttributes> getOccurrenceForEdit(Transport &transport, const CaSession &session, qint64 id)
{
    const QString idText = QString::number(id);
    const Json answer = co_await readCall(
        transport, session,
        serviceBase(session) + QStringLiteral("/Item/ca_occurrences?id=") + idText
            + QStringLiteral("&format=edit&authToken="),
        QStringLiteral("Lecture (edit) de l'occurrence %1 en échec (HTTP {status}).").arg(idText),
        QStringLiteral("Occurrence %1 (edit) : réponse invalide.").arg(idText),
        QStringLiteral("la lecture (edit) de l'occurrence %1").arg(idText));
    // Anything but an object (the server writes an empty map as []) holds no rows.
    const Json *attributes = given(answer, "attributes");
    // A fiche without attributes thus reads as an empty object, and callers can walk the result
    // without testing its type.
    if (!attributes || !attributes->is_object())
        co_return Json::object();
    co_return *attributes;
}

// Replaces whole elements: each code in values is named for removal and sent with its new rows in
// the same request. For {"note": [row]} the body has remove_attributes ["note"] and attributes
// {"note": [row]}. Elements not named in values are not mentioned to the server.
QCoro::Task<void> putOccurrenceAttributes(Transport &transport, const CaSession &session, qint64 id, Json values)
{
    // Nothing to write means no request at all. This covers null, an empty object and an empty
    // array; a filled array or a plain value is a caller's mistake and throws below.
    if (values.is_null() || values.empty())
        co_return;
    if (!values.is_object())
        throw std::invalid_argument("write values must map element codes to rows");

    // The keys are collected before values is moved into the body, after which it could no longer
    // be walked.
    Json codes = Json::array();
    for (auto it = values.begin(); it != values.end(); ++it)
        codes.push_back(it.key());
    Json body = Json::object();
    body["remove_attributes"] = std::move(codes);
    body["attributes"] = std::move(values);

    const QString idText = QString::number(id);
    HttpRequest request;
    request.method = QStringLiteral("PUT");
    request.url = serviceBase(session) + QStringLiteral("/Item/ca_occurrences?id=") + idText
        + QStringLiteral("&authToken=");
    request.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
    request.body = QByteArray::fromStdString(body.dump());

    HttpResponse response;
    try {
        response = co_await sendWithToken(transport, session, std::move(request));
    } catch (const TransportError &e) {
        // Every transport failure here, a redirect elsewhere included, is marked unanswered rather
        // than refused: without an answer, nobody can tell whether the server applied the write.
        throw CaError::unansweredRequest(transportFailureMessage(
            e, QStringLiteral("l’écriture de l'occurrence %1").arg(idText),
            QStringLiteral("Écriture de l'occurrence %1 impossible (%2).").arg(idText, QString::fromUtf8(e.what()))));
    }
    if (response.status == 431)
        throw CaError(failuretext::headersTooLarge(response.cookiesDropped), 431);
    if (!response.successful())
        throw CaError(QStringLiteral("Écriture de l'occurrence %1 en échec (HTTP %2).").arg(idText).arg(response.status),
                      response.status);
    const Json answer = parseAnswer(response, QStringLiteral("l’écriture de l'occurrence %1").arg(idText));
    if (answerOk(answer))
        co_return;

    const Json *list = given(answer, "errors");
    // The server's own reasons are joined into one message. An answer with neither "ok" nor a
    // filled array of errors gets the general text at the end.
    if (list && list->is_array() && !list->empty()) {
        QStringList parts;
        for (const Json &e : *list)
            parts << asText(e);
        throw CaError(failuretext::writeRefused(QStringLiteral("la fiche %1").arg(idText), parts.join(QStringLiteral(" ; "))));
    }
    throw CaError(QStringLiteral("Écriture de l'occurrence %1 refusée : réponse invalide.").arg(idText));
}

// Creates from the record as given and returns the number the server assigned. The status, parsing
// and "ok" checks follow the same order as in putOccurrenceAttributes.
QCoro::Task<qint64> createOccurrence(Transport &transport, const CaSession &session, Json record)
{
    HttpRequest request;
    request.method = QStringLiteral("PUT");
    request.url = serviceBase(session) + QStringLiteral("/item/ca_occurrences?authToken=");
    request.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
    request.body = QByteArray::fromStdString(record.dump());
    const QString what = QStringLiteral("la création de la fiche");
    HttpResponse response;
    try {
        response = co_await sendWithToken(transport, session, std::move(request));
    } catch (const TransportError &e) {
        throw CaError::unansweredRequest(transportFailureMessage(
            e, what, QStringLiteral("Création de la fiche impossible (%1).").arg(QString::fromUtf8(e.what()))));
    }
    if (response.status == 431)
        throw CaError(failuretext::headersTooLarge(response.cookiesDropped), 431);
    if (!response.successful())
        throw CaError(QStringLiteral("Création de la fiche en échec (HTTP %1).").arg(response.status), response.status);
    const Json answer = parseAnswer(response, what);
    if (answerOk(answer)) {
        const Json *id = given(answer, "occurrence_id");
        bool ok = false;
        // Accepted only when the whole text is a number above 0: "42" gives 42, while a missing,
        // empty or non-numeric id leaves ok false. The failure raised next comes after the server
        // said "ok", so it does not mean that nothing was created.
        const qint64 made = id ? asText(*id).toLongLong(&ok) : 0;
        if (ok && made > 0)
            co_return made;
        throw CaError(QStringLiteral("Création de la fiche : le serveur n’a pas donné son numéro."));
    }
    QStringList parts;
    if (const Json *list = given(answer, "errors"); list && list->is_array())
        for (const Json &e : *list)
            parts << asText(e);
    throw CaError(failuretext::writeRefused(QStringLiteral("la nouvelle fiche"),
                                            parts.isEmpty() ? QStringLiteral("réponse invalide") : parts.join(QStringLiteral(" ; "))));
}

QCoro::Task<std::vector<ListOption>> findListItems(Transport &transport, const CaSession &session, qint64 listId)
{
    const QString id = QString::number(listId);
    // Only an empty result leads to the second query; a failed request throws at once. A list that
    // really is empty therefore costs two requests and gives an empty vector.
    auto items = co_await listItemsQuery(transport, session, id, QStringLiteral("list_id:") + id);
    if (!items.empty())
        co_return items;
    // Some servers (2.x) only find list items by the qualified field name.
    co_return co_await listItemsQuery(transport, session, id, QStringLiteral("ca_list_items.list_id:") + id);
}

QCoro::Task<std::vector<ListOption>> findListItemsByCode(Transport &transport, const CaSession &session, QString code)
{
    // The code goes inside the query as typed; the server reads an unknown code as no hit.
    co_return co_await listItemsQuery(transport, session, QStringLiteral("« %1 »").arg(code),
                                      QStringLiteral("ca_lists.list_code:") + code);
}

} // namespace ca
