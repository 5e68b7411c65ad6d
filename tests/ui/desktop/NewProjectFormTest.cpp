/*
 * Checks how typed text becomes a site address, when a project may be created from it, and how the
 * sheet around the form behaves. The first two tests drive a bare form without a window. The sheet
 * tests load the views, open the sheet through the window's openNewMigration and take the form
 * from the sheet's property. That form is the state they share with the sheet's items: a test
 * changes it directly or through the stepper, then reads the result from the form, the label or
 * the Create button. Accepting the sheet finally turns the form into a project in the model.
 */
#include "desktop/NewProjectForm.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

// The address is worked out whether or not the ownership box is ticked: the fourth case has a full
// address and still cannot create.
TEST(NewProjectFormTest, CreateNeedsAUsableAddressAndTheOwnershipBox) {
    struct Case {
        const char* typed;
        bool owns;
        const char* address;  // "" when none
        bool canCreate;
    };
    const Case cases[] = {
        {"www.Example.com", true, "https://www.example.com/", true},
        {"  harbour-bakery.com/menu/?x=1#top \n", true, "https://harbour-bakery.com/menu", true},
        {"HTTP://Example.com/", true, "http://example.com/", true},
        {"www.example.com", false, "https://www.example.com/", false},
        {"", true, "", false},
        {"   ", true, "", false},
        {"https://", true, "", false},
        {"http//broken", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        NewProjectForm form;
        form.setUrlText(QString::fromUtf8(c.typed));
        form.setOwns(c.owns);
        EXPECT_EQ(form.normalizedAddress(), QString::fromUtf8(c.address));
        EXPECT_EQ(form.canCreate(), c.canCreate);
    }
}

TEST(NewProjectFormTest, CreateSaysWhyItWaitsAndTheSheetWarnsOfAMigrationOfTheSameSite) {
    const QStringList existing = {"https://www.harbour-bakery.com/", "https://example.org/en"};
    struct Case {
        const char* typed;
        bool owns;
        const char* reason;
        bool duplicate;
    };
    const Case cases[] = {
        {"", true, "Enter the address of the site to migrate.", false},
        {"http//broken", true, "This is not a web address that can be crawled.", false},
        {"example.com", false, "Confirm that you own the site or may migrate it.", false},
        {"example.com", true, "", false},
        {"harbour-bakery.com", true, "", true},            // with or without "www."
        {"http://WWW.harbour-bakery.com/", true, "", true},  // the scheme makes no other site
        {"harbour-bakery.com/menu", true, "", false},       // a part of the site is another one
        {"example.org/en/", true, "", true},
        {"example.org", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        NewProjectForm form;
        form.setExistingAddresses(existing);
        form.setUrlText(QString::fromUtf8(c.typed));
        form.setOwns(c.owns);
        EXPECT_EQ(form.createBlockedReason(), QString::fromUtf8(c.reason));
        // Keeps the reason and the button in step: Create is possible exactly when there is no
        // reason to show.
        EXPECT_EQ(form.canCreate(), QString::fromUtf8(c.reason).isEmpty());
        EXPECT_EQ(!form.duplicateWarning().isEmpty(), c.duplicate);
    }
}

class NewProjectSheetTest : public test::UiFixture {};

TEST_F(NewProjectSheetTest, StepperStartsAtFiftyMovesByFiveAndStaysInRange) {
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(window, "openNewMigration");
    auto* sheet = find("newProjectSheet");
    ASSERT_TRUE(sheet);
    auto* form = sheet->property("form").value<NewProjectForm*>();
    auto* stepper = sheet->findChild<QQuickItem*>("pageLimitStepper");
    ASSERT_TRUE(form && stepper);

    // Calls the stepper's method by name, as a click would, and returns the limit the form then
    // holds, so the path from stepper to form is covered.
    auto click = [&](const char* method, int times) {
        for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(stepper, method);
        return form->pageLimit();
    };
    EXPECT_EQ(form->pageLimit(), 50);
    EXPECT_EQ(form->pageLimitLabel(), "Up to 50 pages");
    EXPECT_EQ(click("increase", 1), 55);
    // From 55, forty steps would reach 255 and stop at 200. Fifty steps down from 190 would reach
    // -60 and stop at 1. The next step gives 6: it counts from the clamped value and does not snap
    // to multiples of five.
    EXPECT_EQ(click("increase", 40), 200);
    EXPECT_EQ(form->pageLimitLabel(), "Up to 200 pages");
    EXPECT_EQ(click("decrease", 2), 190);
    EXPECT_EQ(click("decrease", 50), 1);
    EXPECT_EQ(click("increase", 1), 6);

    // Create follows the form.
    auto* create = sheet->findChild<QQuickItem*>("createButton");
    ASSERT_TRUE(create);
    // Neither the address nor the ownership box is enough alone, so the button is checked before,
    // between and after the two.
    EXPECT_FALSE(create->isEnabled());
    form->setUrlText("bakery.example");
    EXPECT_FALSE(create->isEnabled());
    form->setOwns(true);
    EXPECT_TRUE(create->isEnabled());
}

TEST_F(NewProjectSheetTest, StepperStaysPutAsTheLimitChangesItsLabel) {
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(window, "openNewMigration");
    auto* sheet = find("newProjectSheet");
    ASSERT_TRUE(sheet);
    auto* form = sheet->property("form").value<NewProjectForm*>();
    auto* stepper = sheet->findChild<QQuickItem*>("pageLimitStepper");
    auto* label = sheet->findChild<QQuickItem*>("pageLimitLabel");
    ASSERT_TRUE(form && stepper && label);

    // The pause lets bindings and layout settle; read at once, the position could still be that of
    // the previous label.
    auto left = [&](int pages) {
        form->setPageLimit(pages);
        pump(std::chrono::milliseconds(50));
        return stepper->mapToScene(QPointF(0, 0)).x();
    };
    const qreal start = left(50);
    // One, two and three digits give labels of different length, and the stepper's left edge must
    // be exactly the same for each of them.
    for (int pages : {1, 5, 100, 200, 50}) {
        EXPECT_EQ(left(pages), start) << pages << " pages";
        EXPECT_EQ(label->property("text").toString(), form->pageLimitLabel());
    }
}

TEST_F(NewProjectSheetTest, CreateAddsTheProjectWithItsLimitAndSelectsIt) {
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(window, "openNewMigration");
    auto* sheet = find("newProjectSheet");
    ASSERT_TRUE(sheet);
    auto* form = sheet->property("form").value<NewProjectForm*>();
    form->setUrlText(" Bakery.example/shop ");
    form->setOwns(true);
    form->setPageLimit(35);
    QMetaObject::invokeMethod(sheet, "accept");

    ASSERT_EQ(model->projects().size(), 1u);
    const Project& created = model->projects().front();
    EXPECT_EQ(created.sourceURL.absoluteString(), "https://bakery.example/shop");
    EXPECT_EQ(created.pageLimit, 35);
    EXPECT_EQ(model->selectedID(), created.id);
    // The sheet may take some turns of the event loop to go away, so its absence is waited for.
    EXPECT_TRUE(waitFor([&] { return find("newProjectSheet") == nullptr; }));
}

}  // namespace
}  // namespace mossferry
