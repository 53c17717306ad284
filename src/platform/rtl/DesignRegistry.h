#pragma once
// The registry a host's form designer or configuration screen reads to offer
// the library's components: palette pages holding component classes in the
// order they were registered (each with a factory and the name of its
// palette bitmap), and property editors found by component class and
// property name. It is our own form of the visual designer's registration
// interfaces: each unit's Register procedure fills a registry that the host
// hands it, so nothing here is process-wide. It lives with the component
// model and knows nothing of CT-e, so a unit of any layer can register its
// components; the CT-e registration itself is in design/.

#include "platform/rtl/Component.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {

/// What a property editor tells its designer about the values it offers.
enum TPropertyAttribute : unsigned {
    /// The editor offers a list of values (GetValues).
    paValueList = 1u,
    /// The designer shows that list sorted.
    paSortedList = 2u,
};
/// A combination of TPropertyAttribute flags.
using TPropertyAttributes = unsigned;

/// Edits one property of the components selected in the designer.
class TPropertyEditor {
public:
    /// aSelection: the components whose property is edited, in selection order.
    explicit TPropertyEditor(std::vector<TComponent*> aSelection);
    virtual ~TPropertyEditor() = default;
    TPropertyEditor(const TPropertyEditor&) = delete;
    TPropertyEditor& operator=(const TPropertyEditor&) = delete;

    virtual TPropertyAttributes GetAttributes() const { return 0; }
    /// The property's value, as text, of the first selected component.
    virtual std::string GetValue() const = 0;
    /// Calls Proc once per value offered, in the editor's order.
    virtual void GetValues(const std::function<void(const std::string&)>& Proc) const;
    /// Gives the property the value typed or chosen.
    virtual void SetValue(const std::string& Value) = 0;

    /// How many components are selected.
    int PropCount() const { return static_cast<int>(selection_.size()); }
    /// The selected component at aIndex; EListError out of range.
    TComponent* GetComponent(int aIndex) const;

private:
    std::vector<TComponent*> selection_;
};

/// Makes a component of a registered class with the given owner (which then frees it).
using TComponentFactory = std::function<TComponent*(TComponent* aOwner)>;
/// Makes a property editor over the selected components.
using TPropertyEditorFactory = std::function<std::unique_ptr<TPropertyEditor>(std::vector<TComponent*> aSelection)>;

/// A component class as a unit registers it.
struct TComponentClass {
    std::string ClassName;
    TComponentFactory Create;
};

/// A component class on a palette page.
struct TComponentRegistration {
    std::string ClassName;
    std::string Page;
    /// Name of the class's palette bitmap: the class name in upper case.
    std::string BitmapName;
    TComponentFactory Create;
};

/// A property editor for one property of one component class.
struct TPropertyEditorRegistration {
    /// The property's type ("string").
    std::string PropertyType;
    std::string ComponentClass;
    std::string PropertyName;
    TPropertyEditorFactory Create;
};

class TDesignRegistry {
public:
    /// Puts the classes on aPage, after those already there. An empty page
    /// or class name, a class without factory, or a class registered before
    /// raises EComponentError and registers none of them.
    void RegisterComponents(const std::string& aPage, const std::vector<TComponentClass>& aClasses);
    /// Registers the editor of the property aPropertyName (of type
    /// aPropertyType) of aComponentClass; a later registration of the same
    /// property replaces it, as in the designer.
    void RegisterPropertyEditor(const std::string& aPropertyType, const std::string& aComponentClass,
                                const std::string& aPropertyName, TPropertyEditorFactory aEditor);

    /// The palette pages, in the order of their first registration.
    std::vector<std::string> Pages() const;
    /// The classes of a page, in registration order; none for an unknown page.
    std::vector<TComponentRegistration> PageComponents(const std::string& aPage) const;
    /// The registration of a class (name compared ignoring ASCII case), or null.
    const TComponentRegistration* FindComponentClass(const std::string& aClassName) const;
    /// A new component of a registered class; EComponentError for an unknown class.
    TComponent* CreateComponent(const std::string& aClassName, TComponent* aOwner) const;
    /// Every property editor, in registration order.
    const std::vector<TPropertyEditorRegistration>& PropertyEditors() const { return editors_; }
    /// The editor of a class's property (names compared ignoring ASCII case)
    /// over aSelection; null when none is registered.
    std::unique_ptr<TPropertyEditor> CreatePropertyEditor(const std::string& aComponentClass,
                                                          const std::string& aPropertyName,
                                                          std::vector<TComponent*> aSelection) const;

    /// The drop-down a designer shows for an editor: its values when it
    /// offers a list (sorted, ASCII case ignored, when it asks for that),
    /// else none.
    static std::vector<std::string> DropDownValues(const TPropertyEditor& aEditor);

private:
    std::vector<std::string> pages_;
    std::vector<TComponentRegistration> components_;
    std::vector<TPropertyEditorRegistration> editors_;
};

} // namespace qvt
