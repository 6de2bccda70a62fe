#pragma once

class Account;
class Displays;
class Favourites;
class Shop;
class Shuffle;
class SpacesHelper;

// What the views are made over: the application's model objects and the commands a view
// gives beyond them. The composition root is one, and installs itself while it lives; a
// view model that QML makes without arguments takes its objects from the installed one,
// and anything made in C++ is handed a context. Main thread only.
class ViewContext
{
public:
    virtual Shop &shop() = 0;
    virtual Account &account() = 0;
    virtual Displays &displays() = 0;
    virtual Favourites &favourites() = 0;
    virtual Shuffle &shuffle() = 0;
    virtual SpacesHelper &helper() = 0;
    // Opens the main window, or brings it to the front.
    virtual void openMainWindow() = 0;
    // The settings window on the pane last chosen.
    virtual void openSettings() = 0;

    // The context installed last and still alive; null while there is none.
    static ViewContext *installed();

protected:
    ViewContext();
    ~ViewContext();
    ViewContext(const ViewContext &) = delete;
    ViewContext &operator=(const ViewContext &) = delete;
};
