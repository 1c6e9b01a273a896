/*
 * Pins how a scene node keeps named, typed user attributes. Entries are made through
 * getOrCreateUserAttribute, whose type argument matters only while the name is new; after that the
 * setters on the returned value decide the type. Looking up an absent name gives a null pointer.
 * The last case checks that a copy between nodes leaves the target with the source's set alone,
 * and that later writes to the source don't reach it.
 */
#include "base/scene/TransformGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(UserAttributeTest, ValuesOfEveryType) {
    TransformGroup node("node");
    node.getOrCreateUserAttribute("open", UserAttributeBoolean)->setBool(true);
    node.getOrCreateUserAttribute("count", UserAttributeInteger)->setInt(-7);
    node.getOrCreateUserAttribute("weight", UserAttributeFloat)->setFloat(2.5f);
    node.getOrCreateUserAttribute("label", UserAttributeString)->setString("silo");
    node.getOrCreateUserAttribute("onCreate", UserAttributeScriptCallback)
        ->setScriptCallback("Silo.onCreate");

    EXPECT_EQ(node.getUserAttribute("open")->getType(), UserAttributeBoolean);
    EXPECT_TRUE(node.getUserAttribute("open")->getBool());
    EXPECT_EQ(node.getUserAttribute("count")->getInt(), -7);
    EXPECT_EQ(node.getUserAttribute("weight")->getFloat(), 2.5f);
    EXPECT_EQ(node.getUserAttribute("label")->getString(), "silo");
    EXPECT_EQ(node.getUserAttribute("onCreate")->getType(), UserAttributeScriptCallback);
    EXPECT_EQ(node.getUserAttribute("onCreate")->getString(), "Silo.onCreate");
    // Names compare byte by byte.
    EXPECT_EQ(node.getUserAttribute("Label"), nullptr);
    EXPECT_EQ(node.getUserAttribute("missing"), nullptr);

    // The entries were created as open, count, weight, label, onCreate, so this expects iteration
    // sorted by name; onCreate precedes open because 'n' is less than 'p'.
    std::vector<std::string> names;
    for (const auto& entry : node.getUserAttributes())
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"count", "label", "onCreate", "open", "weight"}));
}

TEST(UserAttributeTest, AnExistingNameKeepsItsValueUntilTheCallerWrites) {
    TransformGroup node("node");
    node.getOrCreateUserAttribute("x", UserAttributeString)->setString("text");
    UserAttributeValue* const value = node.getOrCreateUserAttribute("x", UserAttributeInteger);
    EXPECT_EQ(value->getType(), UserAttributeString);
    EXPECT_EQ(value->getString(), "text");
    // Writing through the pointer turns the stored entry from string to integer, and the old text
    // must go with it: getString then reads empty, not "text".
    value->setInt(12);
    EXPECT_EQ(node.getUserAttribute("x")->getType(), UserAttributeInteger);
    EXPECT_EQ(node.getUserAttribute("x")->getInt(), 12);
    EXPECT_EQ(node.getUserAttribute("x")->getString(), "");

    UserAttributeValue* const fresh = node.getOrCreateUserAttribute("y", UserAttributeFloat);
    EXPECT_EQ(fresh->getType(), UserAttributeFloat);
    EXPECT_EQ(fresh->getFloat(), 0.0f);
}

TEST(UserAttributeTest, CopyingReplacesTheTargetsSetWithIndependentValues) {
    TransformGroup source("source"), target("target");
    source.getOrCreateUserAttribute("name", UserAttributeString)->setString("cow");
    source.getOrCreateUserAttribute("legs", UserAttributeInteger)->setInt(4);
    target.getOrCreateUserAttribute("own", UserAttributeBoolean)->setBool(true);
    // The same name as in the source with another type, while own exists only here: a merge would
    // leave three entries, the copy must leave two.
    target.getOrCreateUserAttribute("name", UserAttributeFloat)->setFloat(1.0f);

    ScenegraphNode::copyFlagsAndUserAttributes(source, target);
    EXPECT_EQ(target.getUserAttributes().size(), 2u);
    EXPECT_EQ(target.getUserAttribute("own"), nullptr);
    EXPECT_EQ(target.getUserAttribute("name")->getString(), "cow");
    EXPECT_EQ(target.getUserAttribute("legs")->getInt(), 4);

    source.getOrCreateUserAttribute("name", UserAttributeString)->setString("pig");
    EXPECT_EQ(target.getUserAttribute("name")->getString(), "cow");
}
