-- What the sample's pages share: the two soft keys a page shows, the title in
-- its caption, and a short fade at either end of every navigation, after
-- which the page tells its request that it is done.
local pages = {kFrames = 8}

local function Fade(node, opacity, done)
    node.Opacity:Interpolate(opacity, pages.kFrames, 0, Interpolate_EaseOutQuad, done)
end

-- Readies the page of the request: its caption and its soft keys, each
-- {text, function called on a press}.
function pages.Show(request, caption, left, right)
    request.NavigateInFrom:connect(function(direction)
        caption.String = _application.Navigation.Title
        _application:SetLeftSoftkey(Softkey(left[1], left[2]))
        _application:SetRightSoftkey(Softkey(right[1], right[2]))
        caption.Opacity.value = 0
        Fade(caption, 100, function() request:NavigateComplete() end)
    end)
    request.NavigateOutTo:connect(function(direction)
        Fade(caption, 0, function() request:NavigateComplete() end)
    end)
end

function pages.GoTo(url)
    _application.Navigation:Navigate(URL(url))
end

return pages
