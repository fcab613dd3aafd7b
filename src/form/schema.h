#pragma once
// The fixed description of the fiche form: three tabs of field groups, each group one server
// element and each leaf one sub-element (the key inside a value row). Built once, never changed.
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The list behind the "Tallivo fait" element, which no tab shows (see donestatus.h).
inline constexpr qint64 DONE_LIST_ID = 125;

enum class Widget { Checkbox, Select, Date, Text, Readonly };

// "checkbox", "select", "date", "text", "readonly".
QString widgetName(Widget widget);

struct FieldLeaf {
    std::string code;              // sub-element code, unique across the schema
    QString label;
    Widget widget = Widget::Text;
    std::optional<qint64> listId;  // checkbox and select leaves only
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
};

// The three tabs in display order.
const std::vector<FormTab> &formTabs();

// 125 first, then every leaf's list id in schema order, each id once.
std::vector<qint64> requiredListIds();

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
