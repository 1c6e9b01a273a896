-- Image overlays through the script API on the headless device: creation from an image file,
-- the refusals, and the Overlay methods (drawing itself is checked on the devices).

local logo = "sample/overlays/logo.png"

test("createImageOverlay makes an overlay of its image", function()
    local overlay = createImageOverlay(logo)
    assertTrue(overlay ~= 0)
    assertEquals("", takeLog())
    local again = createImageOverlay(logo) -- shares the loaded texture
    assertTrue(again ~= 0 and again ~= overlay)
    delete(again)
    delete(overlay)
end)

test("the Overlay methods take their numbers and write nothing to the log", function()
    local overlay = createImageOverlay(logo)
    setOverlayColor(overlay, 1, 0.5, 0.25, 0.75)
    setOverlayColor(overlay, 0 / 0, 1, 1, 1)
    setOverlayUVs(overlay, 0, 0, 0, 1, 1, 0, 1, 1)
    setOverlayRotation(overlay, math.pi / 4, 0.1, 0.1)
    renderOverlay(overlay, 0.1, 0.2, 0.3, 0.4)
    assertEquals("", takeLog())
    delete(overlay)
end)

test("a missing image gives 0 with the resource manager's message", function()
    assertEquals(0, createImageOverlay("sample/overlays/missing.png"))
    local log = takeLog()
    assertTrue(log:find("Error: ", 1, true) and log:find("missing.png", 1, true), log)
end)

test("an argument that is not a file name is refused", function()
    for _, value in ipairs({12, true, {}}) do
        assertEquals(0, createImageOverlay(value), tostring(value))
        assertEquals("Error: createImageOverlay expects an image file name\n", takeLog())
    end
    assertEquals(0, createImageOverlay())
    assertEquals("Error: createImageOverlay expects an image file name\n", takeLog())
end)

test("methods on an entity that is no overlay change nothing", function()
    local plain = newTestEntity(5)
    setOverlayColor(plain, 1, 1, 1, 1)
    setOverlayUVs(plain, 0, 0, 0, 1, 1, 0, 1, 1)
    setOverlayRotation(plain, 1, 0, 0)
    renderOverlay(plain, 0, 0, 1, 1)
    deleteTestEntity(plain)
end)
