#pragma once
// The editable values of one fiche, built from its edit-format attributes, and the
// write-read-back-verify cycle that saves changed groups to the server.
#include "cache/listoptions.h"
#include "cache/records.h"
#include "form/schema.h"

#include <QCoroTask>
#include <QStringList>
#include <variant>

class CacheService;

// A form value: the empty text (no value), a number (a list item id) or a text.
class FormValue {
public:
    FormValue() = default;
    FormValue(double number) : m_value(number) {}
    FormValue(qint64 number) : m_value(double(number)) {}
    FormValue(int number) : m_value(double(number)) {}
    FormValue(QString text) : m_value(std::move(text)) {}
    FormValue(const char *) = delete;   // say QStringLiteral: no silent Latin-1/UTF-8 guess

    bool isNumber() const { return std::holds_alternative<double>(m_value); }
    bool isText() const { return !isNumber(); }
    // The empty text; a number is never empty.
    bool isEmpty() const { return isText() && std::get<QString>(m_value).isEmpty(); }
    double number() const { return isNumber() ? std::get<double>(m_value) : 0; }
    QString text() const { return isText() ? std::get<QString>(m_value) : QString(); }
    // Numbers in shortest decimal form, texts unchanged.
    QString toText() const;
    // A JSON number or string.
    Json toJson() const;

    bool operator==(const FormValue &other) const { return m_value == other.m_value; }

private:
    std::variant<QString, double> m_value;
};

// Group code -> (leaf code -> value), both in schema order; one entry per editable group.
class FormModel {
public:
    struct Leaf {
        std::string code;
        FormValue value;
        bool operator==(const Leaf &) const = default;
    };
    struct Group {
        std::string code;
        std::vector<Leaf> leaves;
        bool operator==(const Group &) const = default;
    };

    // Every editable group with every leaf holding the empty text.
    FormModel();

    const std::vector<Group> &groups() const { return m_groups; }
    const Group *group(std::string_view code) const;
    // nullptr when the group or leaf is not in the model.
    const FormValue *value(std::string_view groupCode, std::string_view leafCode) const;
    // False (and no change) when the group or leaf is not in the model.
    bool setValue(std::string_view groupCode, std::string_view leafCode, FormValue value);

    bool operator==(const FormModel &) const = default;

private:
    std::vector<Group> m_groups;
};

// The row of an element that is shown and edited: the last row with a real value (earlier
// rows are its history), else the first row, else an empty row. Non-arrays count as no rows.
Json pickValueRow(const Json &rows);

// The rows of the group that hold a value and are not the one the form edits, in server order:
// shown read-only, and written back unchanged with the edited one.
std::vector<Json> unshownRows(const Fiche &fiche, const FieldGroup &group);
// A leaf's value in a row, as the form reads it.
FormValue rowLeafValue(const FieldLeaf &leaf, const Json &row, const ListOptionsCache &lists);

// "2021.0315" -> "15/03/2021"; ranges "a/b" -> "a - b" when they differ.
QString formatSortDate(const QString &sortable);

// List values are read through lists (an item id or an item idno).
FormModel buildFormModel(const Fiche &fiche, const ListOptionsCache &lists);

// Labels of the group's leaves whose value on the server (the row the form shows) the form
// cannot read: an item the list does not hold, a date without its sort range, a value of
// another shape. Rewriting the group would lose them.
QStringList unreadableLeaves(const Fiche &fiche, const FieldGroup &group, const ListOptionsCache &lists);

// The editable groups among the changed codes, in the given order (unknown codes dropped).
std::vector<const FieldGroup *> keptGroups(const std::vector<std::string> &changedGroupCodes);

// Write values for the given groups: code -> [row] with locale "fr_FR" and every non-empty
// leaf value, or code -> [] when the group has no value (which clears it on the server). With
// held, the members of its rows that the schema does not know are sent back unchanged, and so
// are its rows the form does not show, in their place.
Json buildWriteValues(const FormModel &model, const std::vector<const FieldGroup *> &groups,
                      const Fiche *held = nullptr);

// Labels of the sent leaves that the read-back does not hold, in group then leaf order.
// Date and readonly leaves are not compared (the server normalises dates).
// List values are compared as items (id or idno).
QStringList unconfirmedLabels(const Json &sent, const EditAttributes &readBack,
                              const std::vector<const FieldGroup *> &groups, const ListOptionsCache &lists);

// "Le serveur n'a pas enregistré : {labels}. Modification refusée côté CollectiveAccess."
QString refusedSaveMessage(const QStringList &labels);

// Names the lists the form needs that have no items in the cache (and the fields that use
// them); empty when every list is there.
QString missingListsMessage(const ListOptionsCache &lists);

// A save that did not keep everything: the message names what was not kept; refusedGroups are
// the groups not written, or not kept whole by the server (their typed values are still to save).
class GroupsNotSaved : public CaError {
public:
    GroupsNotSaved(const QString &message, std::vector<std::string> refusedGroups)
        : CaError(message), m_refused(std::move(refusedGroups)) {}
    const std::vector<std::string> &refusedGroups() const { return m_refused; }

private:
    std::vector<std::string> m_refused;
};

// Another user changed on the server, since the form was built, values this save would have
// replaced: nothing was written. The cached fiche holds the server's values now; the groups (or
// "done") say where the two differ, for the user to choose.
class ServerValuesChanged : public CaError {
public:
    explicit ServerValuesChanged(std::vector<std::string> groups);
    const std::vector<std::string> &groups() const { return m_groups; }

private:
    std::vector<std::string> m_groups;
};

// Writes the changed editable groups of a cached fiche, reads the fiche back, stores and saves
// the read-back, then raises GroupsNotSaved naming every value the server did not keep and
// every group not written because it holds a value the form could not read. With base (the
// values the form was built from), the server's values are read first, and a group another user
// changed since raises ServerValuesChanged before anything is written.
QCoro::Task<void> saveFicheFields(CacheService &cache, qint64 ficheId, FormModel model,
                                  std::vector<std::string> changedGroupCodes,
                                  std::optional<FormModel> base = std::nullopt);
