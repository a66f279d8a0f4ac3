#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // One picture pixel is one screen pixel, as in the client.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    const QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
