/*
 * Opens the editor on the processor in a test harness and checks the web page it loads. It
 * verifies the UI folder and the query string, that frames keep arriving without errors, and that
 * state and parameters are pushed only after the page sends uiHello.
 */
#include "WebViewSupport.h"

using namespace prismel::test;

namespace
{
struct WebView : testing::Test
{
    // Declared before proc, so the temporary home exists before the processor is built.
    TemporaryHome home;
    PrismelAudioProcessor proc;
    std::unique_ptr<EditorHarness> ui;

    void open()
    {
        ui = std::make_unique<EditorHarness> (proc);
        ui->show();
        ASSERT_TRUE (ui->waitForPage()) << "the test page did not load";
    }

    void TearDown() override { ui.reset(); }
};
} // namespace

TEST_F (WebView, PageLoadsFromTheUiFolderAndFramesArrive)
{
    open();
    EXPECT_EQ (ui->editor->getUiDir(), fixture ("webview-ui"));
    EXPECT_EQ (ui->eval ("prismelTest.search")->toString(), "?edition=lite");

    ASSERT_TRUE (ui->waitFor ("prismelTest.frames >= 25"));
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.badFrames")), 0);

    // Nothing is pushed before the page announces itself; "uiHello" brings both.
    proc.setUiBlob ("stored \"state\"");
    // Running the message loop for a while gives any early push time to arrive, so zero states
    // means none was sent.
    pumpFor (100);
    EXPECT_EQ (static_cast<int> (*ui->eval ("prismelTest.states.length")), 0);
    ui->eval ("prismelTest.emit('uiHello', {})");
    ASSERT_TRUE (ui->waitFor ("prismelTest.params.length >= 1 && prismelTest.states.length >= 1"));
    EXPECT_EQ (ui->eval ("prismelTest.states[0]")->toString(), "stored \"state\"");
    EXPECT_EQ (ui->eval ("prismelTest.params[0]")->toString(), proc.paramsJSON());
    EXPECT_TRUE (proc.uiReady.load());
}
