#pragma once
// The fixed description of the fiche form: three tabs of field groups, each group one server
// element and each leaf one sub-element (the key inside a value row). Built once, never changed.
#include "ca/types.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The list behind the "Récolement fait" element, which no tab shows (see donestatus.h). Its id is
// that of the first server the form was built for; other servers are asked by its code.
inline constexpr qint64 DONE_LIST_ID = 125;
inline constexpr const char *DONE_LIST_CODE = "recolement_done";

enum class Widget { Checkbox, Select, Date, Text, Readonly };

// "checkbox", "select", "date", "text", "readonly".
QString widgetName(Widget widget);

struct FieldLeaf {
    std::string code;              // sub-element code, unique across the schema
    QString label;
    Widget widget = Widget::Text;
    std::optional<qint64> listId;  // checkbox and select leaves only
    // The list's code in the installation profile: how any server is asked for it. listId
    // is the key it is cached under, and the id asked for when no list has this code.
    QString listCode;
};

struct FieldGroup {
    std::string code;              // element code, unique across the schema
    QString label;
    std::vector<FieldLeaf> leaves; // at least one
};

struct FormTab {
    QString key;                   // "identification", "recolement", "suite"
    QString title;
    bool readonly = false;         // read-only tabs have no place in the form model
    std::vector<FieldGroup> fields;
    // The first fields, filled on every object; the form folds the others away. 0: none folded.
    std::size_t everyObject = 0;
};

// The three tabs in display order.
const std::vector<FormTab> &formTabs();

// 125 first, then every leaf's list id in schema order, each id once.
std::vector<qint64> requiredListIds();
// The same lists with their codes, in the same order.
std::vector<ListRef> requiredLists();
// The distinct list codes of requiredLists(), in order of first use.
QStringList requiredListCodes();

// The groups of the editable tabs, by code, in schema order.
class EditableGroups {
public:
    explicit EditableGroups(const std::vector<FormTab> &tabs);
    // nullptr for read-only groups and unknown codes.
    const FieldGroup *find(std::string_view code) const;
    bool contains(std::string_view code) const { return find(code) != nullptr; }
    const std::vector<const FieldGroup *> &inOrder() const { return m_groups; }
    std::size_t size() const { return m_groups.size(); }

private:
    std::vector<const FieldGroup *> m_groups;
};

const EditableGroups &editableGroups();
