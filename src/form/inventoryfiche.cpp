/*
 * Creates a fiche for an object that has none: it checks what it can locally, sends one record,
 * reads the result back, caches it and then verifies it. The values pass through a FormModel and
 * buildWriteValues, so a created fiche has the same shape as an edited one. The local checks run
 * before the login, so a missing campaign, an empty code or an incomplete list creates nothing.
 * Verification runs after the cache is saved, so a fiche the server kept only in part stays cached
 * although CaError is raised.
 */
#include "form/inventoryfiche.h"

#include "ca/client.h"
#include "cache/builders.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/formmodel.h"
#include "form/schema.h"
#include "platform/errors.h"
#include "settings/settings.h"

namespace {

// The first code names the group, the next two name leaves inside it.
const char *const kInventoryGroup = "recol_suites_objet_inv_c";
const char *const kInventoryTodo = "recol_suites_objet_inv";
const char *const kInventoryDetail = "recol_suites_objet_inv_p";

// The groups the new fiche is made with, as the form writes them.
std::vector<const FieldGroup *> createdGroups()
{
    // Used both to write the values and to verify them, so a group added here is sent and checked
    // together; its values must also be set on the model below.
    return keptGroups({"presence_bien", "recolement_date", "recoleur", kInventoryGroup});
}

} // namespace

// Trims the code itself, so " 12.3 " gives "À inventorier — 12.3" whether or not the caller
// trimmed it.
QString inventoryFicheLabel(const QString &code)
{
    return QStringLiteral("À inventorier — %1").arg(code.trimmed());
}

QCoro::Task<std::shared_ptr<Fiche>> createInventoryFiche(CacheService &cache, InventoryFicheRequest request)
{
    const ListOptionsCache &lists = cache.lists();
    const auto campaign = cache.state().campaignById(request.campaignId);
    if (!campaign)
        throw CaError(QStringLiteral("Campagne absente du cache — synchronisez."));
    const QString code = request.code.trimmed();
    if (code.isEmpty())
        throw CaError(QStringLiteral("Code vide : rien n’est créé."));
    const FieldGroup *inventory = editableGroups().find(kInventoryGroup);
    // The oui/non items come from the list of the group's first leaf, so that leaf must be the one
    // kInventoryTodo names.
    const auto yes = inventory ? lists.yesNoOf(inventory->leaves.front().listId.value_or(0)) : std::nullopt;
    const auto done = lists.yesNoOf(DONE_LIST_ID);
    const Json presentIdno = "present";
    const FieldLeaf &presence = editableGroups().find("presence_bien")->leaves.front();
    const auto present = lists.readItem(presence.listId.value_or(0), &presentIdno);
    if (!yes || !done || present.kind != ListOptionsCache::ItemRead::Item)
        throw CaError(QStringLiteral("Listes de valeurs incomplètes — synchronisez d’abord."));

    // The values as the form would hold them, written in the form's own shape.
    const Fiche blank;
    // A blank fiche gives a model with empty leaves, and buildWriteValues leaves those out: with
    // an empty remark, the inventory row carries only the flag.
    FormModel model = buildFormModel(blank, lists);
    model.setValue("presence_bien", presence.code, FormValue(present.id));
    model.setValue("recolement_date", "recolement_date", request.day.toString(QStringLiteral("dd/MM/yyyy")));
    model.setValue("recoleur", "recoleur", request.recoleur);
    model.setValue(kInventoryGroup, kInventoryTodo, FormValue(yes->oui));
    model.setValue(kInventoryGroup, kInventoryDetail, request.remark.trimmed());
    Json attributes = buildWriteValues(model, createdGroups(), nullptr);
    // The done status is not among createdGroups, so its row is built by hand and checked
    // separately at the end.
    Json doneRow = Json::object();
    doneRow["locale"] = "fr_FR";
    doneRow[kDoneCode] = done->oui;
    attributes[kDoneCode] = Json::array({doneRow});

    Json record = Json::object();
    record["intrinsic_fields"] = Json::object();
    record["intrinsic_fields"]["type_id"] = "recolement";
    record["intrinsic_fields"]["idno"] = code.toStdString();
    Json label = Json::object();
    label["locale"] = "fr_FR";
    label["name"] = inventoryFicheLabel(code).toStdString();
    record["preferred_labels"] = Json::array({label});
    record["attributes"] = attributes;
    Json link = Json::object();
    link["occurrence_id"] = request.campaignId;
    link["type_id"] = "campagne_fiche";
    link["direction"] = "rtol";
    record["related"] = Json::object();
    record["related"]["ca_occurrences"] = Json::array({link});

    const CaSession session = co_await ca::login(cache.transport(), cache.settings().current());
    // A handler cannot co_await, so the exception is held here until the session has been closed.
    std::exception_ptr failure;
    std::shared_ptr<Fiche> fiche;
    try {
        const qint64 id = co_await ca::createOccurrence(cache.transport(), session, record);
        const ItemAnswer detail = co_await ca::getOccurrence(cache.transport(), session, id);
        EditAttributes edit = co_await ca::getOccurrenceForEdit(cache.transport(), session, id);
        fiche = std::make_shared<Fiche>();
        fiche->id = id;
        cache::applyOccurrenceDetail(*fiche, detail);
        fiche->editAttributes = std::move(edit);
        if (fiche->idno.isEmpty())
            fiche->idno = code;
        if (fiche->label.isEmpty())
            fiche->label = inventoryFicheLabel(code);
        // In the cache at once: the list, the figures and the procès-verbal count it.
        cache.state().modify([&] {
            // Looked up again because the cached campaigns may have changed while the requests
            // were awaited.
            if (const auto c = cache.state().campaignById(request.campaignId))
                c->fiches.push_back(fiche);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // A failed logout is ignored: it must not hide the earlier failure or turn a created fiche
        // into an error.
        co_await ca::logout(cache.transport(), session);
    } catch (...) {
    }
    if (failure)
        std::rethrow_exception(failure);
    co_await cache.saveCache();
    // What was sent is what the server holds: the flag, the remark and the check.
    const QStringList lost = unconfirmedLabels(attributes, *fiche->editAttributes, createdGroups(), lists);
    if (!lost.isEmpty())
        throw CaError(QStringLiteral("Fiche créée, mais le serveur n’a pas gardé : %1.").arg(lost.join(QStringLiteral(", "))));
    // unconfirmedLabels covers only createdGroups, so the done status needs its own check.
    if (getDoneState(*fiche, lists) != QLatin1String("oui"))
        throw CaError(QStringLiteral("Fiche créée, mais le serveur n’a pas gardé « Récolement fait »."));
    co_return fiche;
}
