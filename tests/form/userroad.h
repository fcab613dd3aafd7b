#pragma once
// The data entry of a user on one cached fiche, against whatever server the profile names:
// a check box, a select, a date, the état and a remark saved, then only the remark changed
// (the état the server holds must survive the rewrite of its group), then everything read
// back from the server and compared item by item (the server may answer ids or idnos).
#include "support/profile.h"

#include "ca/client.h"
#include "form/formmodel.h"
#include "form/schema.h"

#include <QTest>

namespace roadtest {

// The fiche as the server holds it now, in the edit format.
inline EditAttributes serverEdit(TestProfile &profile, qint64 id)
{
    const CaSession session = runTask(ca::login(profile.transport(), profile.settings().current()));
    EditAttributes edit = runTask(ca::getOccurrenceForEdit(profile.transport(), session, id));
    runTask(ca::logout(profile.transport(), session));
    return edit;
}

// The item a list value names (an id or an idno); -1 when none.
inline qint64 itemOf(const ListOptionsCache &lists, qint64 list, const Json &value)
{
    const auto read = lists.readItem(list, &value);
    return read.kind == ListOptionsCache::ItemRead::Item ? read.id : qint64(-1);
}

// Callers check QTest::currentTestFailed() afterwards.
inline void enterSaveAndReadBack(TestProfile &profile, qint64 id)
{
    CacheService &cache = profile.cache();
    runTask(cache.ensureFicheDetails(id));
    const auto fiche = cache.state().ficheById(id);
    QVERIFY(fiche);
    const ListOptionsCache &lists = cache.lists();
    const auto marks = lists.yesNoOf(135);
    QVERIFY(marks.has_value());
    const auto presence = lists.optionsOfList(115);
    const auto states = lists.optionsOfList(81);
    QVERIFY(presence.size() > 1 && states.size() > 2);
    FormModel model = buildFormModel(*fiche, lists);
    QVERIFY(model.setValue("occurrence_media", "occurrence_photo_marques", FormValue(marks->oui)));
    QVERIFY(model.setValue("presence_bien", "presence_bien", FormValue(presence[1].id)));
    QVERIFY(model.setValue("recolement_date", "recolement_date", FormValue(QStringLiteral("05/03/2021"))));
    QVERIFY(model.setValue("constatEtat", "etat_global", FormValue(states[2].id)));
    QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Fêlure au col"))));
    runTask(saveFicheFields(cache, id, model, {"occurrence_media", "presence_bien", "recolement_date", "constatEtat"}));

    model = buildFormModel(*fiche, lists);
    QCOMPARE(*model.value("constatEtat", "etat_global"), FormValue(states[2].id));
    QVERIFY(model.setValue("constatEtat", "remarques_etatActuel", FormValue(QStringLiteral("Fêlure réparée"))));
    runTask(saveFicheFields(cache, id, model, {"constatEtat"}));

    // The form edits a group's latest row; earlier ones (a history of constats) stay before it.
    const EditAttributes edit = serverEdit(profile, id);
    QCOMPARE(itemOf(lists, 135, edit["occurrence_media"][0]["occurrence_photo_marques"]), marks->oui);
    QCOMPARE(itemOf(lists, 115, edit["presence_bien"][0]["presence_bien"]), qint64(presence[1].id));
    QCOMPARE(itemOf(lists, 81, edit["constatEtat"].back()["etat_global"]), qint64(states[2].id));
    QCOMPARE(QString::fromStdString(edit["constatEtat"].back()["remarques_etatActuel"].get<std::string>()),
             QStringLiteral("Fêlure réparée"));
    const std::string sortable = edit["recolement_date"][0].value("recolement_date_sort_", std::string());
    QVERIFY2(sortable.rfind("2021.0305", 0) == 0, sortable.c_str());
}

} // namespace roadtest
