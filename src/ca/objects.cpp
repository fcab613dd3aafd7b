/*
 * Reads one object from the item service and builds its summary. getObject copies the
 * "ca_objects." bundles into attributes, then turns the representations into media items, primary
 * ones first, fetching each thumbnail through fetchAsDataUrl. The first media item also supplies
 * the summary's own thumbnail. A bad answer for the object itself raises a CaError, while a
 * thumbnail that fails only leaves its item without image data.
 */
#include "ca/client.h"
#include "ca/readers.h"
#include "ca/terms.h"
#include "platform/transport.h"

#include <algorithm>

namespace ca {

namespace {

// Static because chooseUrls binds a reference to the result, which has to outlive this call.
const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// The first given member of the chain as a text.
std::optional<QString> firstGivenText(const Json &urls, std::initializer_list<const char *> chain)
{
    if (const Json *v = firstGiven(urls, chain))
        return asText(*v);
    return std::nullopt;
}

struct Version {
    std::optional<QString> thumb;
    std::optional<QString> full;
};

// Picks a small image for the thumbnail and a large one for the full view, each from its own order
// of preference. With only "medium" and "original" present, the thumbnail is "medium" and the full
// view "original".
Version chooseUrls(const Json &representation)
{
    const Json *given_ = given(representation, "urls");
    const Json &urls = given_ ? *given_ : emptyObject();
    Version v;
    v.thumb = firstGivenText(urls, {"preview170", "small", "preview", "medium", "original"});
    v.full = firstGivenText(urls, {"large", "original", "medium", "preview", "small"});
    // The second chain has no "preview170", so a representation offering only that size uses it
    // for both.
    if (!v.full)
        v.full = v.thumb;
    return v;
}

bool isPrimary(const Json &representation)
{
    const Json *flag = given(representation, "is_primary");
    // As a text: the number 1 and the text "1" count, the boolean true does not.
    return flag && asText(*flag) == QLatin1String("1");
}

} // namespace

QCoro::Task<ObjectSummary> getObject(Transport &transport, const CaSession &session, qint64 id)
{
    const QString idText = QString::number(id);
    HttpRequest request;
    // The URL ends in "authToken=" because sendWithToken appends the token to it.
    request.url = trimBaseUrl(session.settings.baseUrl) + session.servicePath
        + QStringLiteral("/Item/ca_objects?id=") + idText + QStringLiteral("&authToken=");
    const HttpResponse response = co_await sendWithToken(transport, session, std::move(request));
    if (!response.successful())
        throw CaError(QStringLiteral("Lecture de l'objet %1 en échec (HTTP %2).").arg(idText).arg(response.status),
                      response.status);
    const Json answer = parseAnswer(response, QStringLiteral("la lecture de l'objet %1").arg(idText));
    if (!isSetMember(answer, "ok"))
        throw CaError(QStringLiteral("Objet %1 : réponse invalide.").arg(idText));

    ObjectSummary summary;
    summary.id = double(id);

    static const std::string prefix = "ca_objects.";
    for (const auto &[key, bundle] : membersInOrder(answer)) {
        if (key.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::vector<Json> values = flattenAttributeValues(*bundle);
        // A bundle without values adds no key, so an attribute found in the summary has at least
        // one value.
        if (values.empty())
            continue;
        Json list = Json::array();
        for (Json &v : values)
            list.push_back(std::move(v));
        // The key loses its prefix: "ca_objects.date" is stored as "date".
        summary.attributes[key.substr(prefix.size())] = std::move(list);
    }

    std::vector<MediaItem> media;
    const Json *representations = given(answer, "representations");
    if (representations && isSet(*representations)
        && (representations->is_object() || representations->is_array())) {
        // Pointers into answer, which stays alive across the downloads below; sorting moves no
        // JSON.
        std::vector<const Json *> ordered;
        for (const auto &[key, rep] : membersInOrder(*representations))
            ordered.push_back(rep);
        // Stable, so the server's order holds within each group: flags 0, 1, 0, 1 give the second,
        // fourth, first, then third representation.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Json *a, const Json *b) { return isPrimary(*a) && !isPrimary(*b); });

        // One download at a time, in the sorted order.
        for (const Json *rep : ordered) {
            const Version urls = chooseUrls(*rep);
            const bool thumbSet = urls.thumb && !urls.thumb->isEmpty();
            const bool fullSet = urls.full && !urls.full->isEmpty();
            // A representation with neither address is dropped, so it cannot become the front item
            // that supplies the summary's thumbnail.
            if (!thumbSet && !fullSet)
                continue;
            const Json *mimetype = given(*rep, "mimetype");
            const QString mediaType = (mimetype && isSet(*mimetype)) ? asText(*mimetype)
                                                                     : QStringLiteral("image/jpeg");
            MediaItem item;
            item.fullUrl = urls.full.value_or(QString());
            item.isPrimary = isPrimary(*rep);
            if (thumbSet) {
                item.thumbUrl = *urls.thumb;
                try {
                    // An unsuccessful status gives nullopt and a transport failure throws; in both
                    // cases the item keeps its thumbUrl and is still added.
                    item.thumbDataUrl = co_await fetchAsDataUrl(transport, *urls.thumb, mediaType, session.settings.baseUrl);
                } catch (...) {
                    // A thumbnail that cannot be downloaded leaves the item without one.
                }
            }
            media.push_back(std::move(item));
        }
    }

    if (const Json *idno = given(answer, "idno")) {
        // The idno is accepted as a plain text or as an object holding it under "value"; any other
        // form leaves summary.idno untouched.
        if (idno->is_string()) {
            summary.idno = asText(*idno);
        } else if (idno->is_object()) {
            if (const Json *value = given(*idno, "value"))
                summary.idno = asText(*value);
        }
    }
    summary.label = preferredLabel(answer);
    if (!media.empty()) {
        // Copied before media is moved into the summary below. After the sort, the front item is a
        // primary one if any primary representation has an address.
        summary.thumbUrl = media.front().thumbUrl;
        summary.thumbDataUrl = media.front().thumbDataUrl;
    }
    summary.media = std::move(media);
    co_return summary;
}

// Goes straight to the transport without the session's token, so an expired session is not renewed
// here.
QCoro::Task<std::optional<QByteArray>> fetchAsDataUrl(Transport &transport, QString url, QString mediaType,
                                                       QString scope)
{
    HttpRequest request;
    request.url = std::move(url);
    request.limits = kThumbnailAnswerLimits;
    request.scope = std::move(scope);
    const HttpResponse response = co_await transport.sendRequest(std::move(request));
    if (!response.successful())
        co_return std::nullopt;
    // For "image/jpeg" the result starts with "data:image/jpeg;base64," followed by the encoded
    // body. The media type is the caller's, not one read from the response.
    co_return QByteArray("data:") + mediaType.toUtf8() + QByteArray(";base64,") + response.body.toBase64();
}

} // namespace ca
