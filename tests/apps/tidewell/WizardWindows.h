// The wizard's main window and its AP list dialog as the process makes them:
// while the holder has them, the globals FormMain and FormAPList point at
// them; reset() (or the holder's end) takes both away and clears the globals.
//
//   WizardWindows<TFormMain> form;
//   form.create();
//   form->show();
#pragma once

#include "apps/tidewell/Aplist.h"
#include "apps/tidewell/Main.h"

#include <memory>
#include <utility>

template <class Form = TFormMain>
class WizardWindows {
public:
    WizardWindows() = default;
    ~WizardWindows() { reset(); }
    WizardWindows(const WizardWindows&) = delete;
    WizardWindows& operator=(const WizardWindows&) = delete;

    template <class... Args>
    Form& create(Args&&... args)
    {
        reset();
        m_form = std::make_unique<Form>(std::forward<Args>(args)...);
        FormMain = m_form.get();
        FormAPList = new TFormAPList(m_form.get());
        return *m_form;
    }

    void reset()
    {
        if (!m_form)
            return;
        delete FormAPList;
        FormAPList = nullptr;
        m_form.reset();
        FormMain = nullptr;
    }

    Form* get() const { return m_form.get(); }
    Form* operator->() const { return m_form.get(); }
    Form& operator*() const { return *m_form; }
    explicit operator bool() const { return m_form != nullptr; }

private:
    std::unique_ptr<Form> m_form;
};
