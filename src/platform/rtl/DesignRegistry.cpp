/*
 * Holds what a designer host reads: palette pages in first-registration order, component classes
 * with their factories, and property editors keyed by class and property name. RegisterComponents
 * checks a whole batch before storing any of it. RegisterPropertyEditor replaces an earlier editor
 * for the same class and property. Lookups by class or property name use SameText, while pages
 * match exactly. DropDownValues asks an editor for its attributes, then its values, and sorts them
 * when asked.
 */
#include "platform/rtl/DesignRegistry.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt {

// --- TPropertyEditor -----------------------------------------------------------------

TPropertyEditor::TPropertyEditor(std::vector<TComponent*> aSelection) : selection_(std::move(aSelection)) {}

// The base editor offers no values, so Proc is never called.
void TPropertyEditor::GetValues(const std::function<void(const std::string&)>&) const {}

TComponent* TPropertyEditor::GetComponent(int aIndex) const
{
    // Checks the range against PropCount before indexing, so a bad index raises EListError rather
    // than reading past the selection.
    if (aIndex < 0 || aIndex >= PropCount())
        throw EListError(Format("List index out of bounds (%d)", {aIndex}));
    return selection_[static_cast<size_t>(aIndex)];
}

// --- TDesignRegistry ----------------------------------------------------------------

void TDesignRegistry::RegisterComponents(const std::string& aPage, const std::vector<TComponentClass>& aClasses)
{
    if (aPage.empty())
        throw EComponentError("A palette page needs a name");
    // Everything is checked before anything is registered.
    for (size_t i = 0; i < aClasses.size(); ++i) {
        const TComponentClass& classe = aClasses[i];
        if (classe.ClassName.empty() || !classe.Create)
            throw EComponentError("A component class needs a name and a factory");
        // Each class is compared with the earlier entries of the same batch, so a batch holding
        // "TFoo" twice is rejected before anything is stored.
        const bool repeated = std::any_of(aClasses.begin(), aClasses.begin() + static_cast<long>(i),
                                          [&](const TComponentClass& c) { return SameText(c.ClassName, classe.ClassName); });
        if (repeated || FindComponentClass(classe.ClassName))
            throw EComponentError(Format("A class named %s has already been registered", {classe.ClassName}));
    }
    // A page is appended only the first time it is seen, which keeps Pages in first-registration
    // order.
    if (std::find(pages_.begin(), pages_.end(), aPage) == pages_.end())
        pages_.push_back(aPage);
    for (const TComponentClass& classe : aClasses)
        components_.push_back({classe.ClassName, aPage, UpperCase(classe.ClassName), classe.Create});
}

void TDesignRegistry::RegisterPropertyEditor(const std::string& aPropertyType, const std::string& aComponentClass,
                                             const std::string& aPropertyName, TPropertyEditorFactory aEditor)
{
    if (aPropertyName.empty() || !aEditor)
        throw EComponentError("A property editor needs a property name and a factory");
    // Any earlier editor for this class and property is removed whatever its property type.
    editors_.erase(std::remove_if(editors_.begin(), editors_.end(),
                                  [&](const TPropertyEditorRegistration& e) {
                                      return SameText(e.ComponentClass, aComponentClass) &&
                                             SameText(e.PropertyName, aPropertyName);
                                  }),
                   editors_.end());
    // The replacement goes to the end, so it moves to the end of PropertyEditors' order.
    editors_.push_back({aPropertyType, aComponentClass, aPropertyName, std::move(aEditor)});
}

std::vector<std::string> TDesignRegistry::Pages() const { return pages_; }

std::vector<TComponentRegistration> TDesignRegistry::PageComponents(const std::string& aPage) const
{
    std::vector<TComponentRegistration> page;
    for (const TComponentRegistration& registration : components_)
        if (registration.Page == aPage)
            page.push_back(registration);
    return page;
}

const TComponentRegistration* TDesignRegistry::FindComponentClass(const std::string& aClassName) const
{
    for (const TComponentRegistration& registration : components_)
        if (SameText(registration.ClassName, aClassName))
            return &registration;
    return nullptr;
}

TComponent* TDesignRegistry::CreateComponent(const std::string& aClassName, TComponent* aOwner) const
{
    const TComponentRegistration* registration = FindComponentClass(aClassName);
    if (!registration)
        throw EComponentError(Format("Class %s not found", {aClassName}));
    // The component's lifetime is the factory's: with an owner, the owner frees it.
    return registration->Create(aOwner);
}

std::unique_ptr<TPropertyEditor> TDesignRegistry::CreatePropertyEditor(const std::string& aComponentClass,
                                                                       const std::string& aPropertyName,
                                                                       std::vector<TComponent*> aSelection) const
{
    // After RegisterPropertyEditor, each class and property pair has at most one entry, so the
    // first match is the only one.
    for (const TPropertyEditorRegistration& editor : editors_)
        if (SameText(editor.ComponentClass, aComponentClass) && SameText(editor.PropertyName, aPropertyName))
            return editor.Create(std::move(aSelection));
    return nullptr;
}

std::vector<std::string> TDesignRegistry::DropDownValues(const TPropertyEditor& aEditor)
{
    std::vector<std::string> values;
    const TPropertyAttributes attributes = aEditor.GetAttributes();
    // Without paValueList, GetValues is never called.
    if (!(attributes & paValueList))
        return values;
    aEditor.GetValues([&](const std::string& value) { values.push_back(value); });
    if (attributes & paSortedList)
        std::stable_sort(values.begin(), values.end(),
                         [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
    return values;
}

} // namespace qvt
