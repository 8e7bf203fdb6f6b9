#pragma once
// A host application for container tests: a key window whose root is a plain screen or a host
// navigation controller, containers on a scripted web view, the platform clock under the test's
// hand, and a recorder of host callbacks.

#include "OmbrixFixture.hpp"

#include "Classes/OBMainViewController.hpp"
#include "Classes/OBNavigationController.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/NavigationController.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/Web/ScriptedWebView.hpp"

#include <vector>

class ContainerFixture : public OmbrixFixture {
protected:
    void SetUp() override
    {
        OmbrixFixture::SetUp();
        ombrix::Clock::setShared(clock_);
        OBMainViewController::setWebViewFactory([](auto configuration, const ombrix::Rect& frame) {
            return ombrix::ScriptedWebView::create(std::move(configuration), frame);
        });
        window_->setRootViewController(hostScreen_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window_->resignKeyAndHide();
        settle();
        OBMainViewController::setWebViewFactory(nullptr);
        Ombrix::setLivenessLauncher(nullptr);
        Ombrix::setContactPickerLauncher(nullptr);
        OmbrixFixture::TearDown();
    }

    // Lets every transition and pending task finish.
    void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i) {
            ombrix::RunLoop::main().runUntilIdle();
            clock_->advance(0.35);
            ombrix::RunLoop::main().runUntilIdle();
        }
    }
    void turn() { ombrix::RunLoop::main().runUntilIdle(); }

    // Makes the window's root a host navigation controller over a plain screen.
    std::shared_ptr<ombrix::NavigationController> useHostNavigation()
    {
        hostNavigation_ = std::make_shared<ombrix::NavigationController>(hostScreen_ = std::make_shared<ombrix::ViewController>());
        window_->setRootViewController(hostNavigation_);
        return hostNavigation_;
    }

    Ombrix::HostCallback recorder()
    {
        return [this](const std::optional<nlohmann::json>& object) { callbacks_.push_back(object); };
    }

    static std::shared_ptr<ombrix::ScriptedWebView> scripted(const std::shared_ptr<OBMainViewController>& container)
    {
        return std::static_pointer_cast<ombrix::ScriptedWebView>(container->wkWebView()->webView());
    }

    // The container on top of the key window.
    static std::shared_ptr<OBMainViewController> topContainer()
    {
        return std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
    }

    std::shared_ptr<ombrix::ManualClock> clock_ = std::make_shared<ombrix::ManualClock>();
    std::shared_ptr<ombrix::Window> window_ = std::make_shared<ombrix::Window>();
    std::shared_ptr<ombrix::ViewController> hostScreen_ = std::make_shared<ombrix::ViewController>();
    std::shared_ptr<ombrix::NavigationController> hostNavigation_;
    std::vector<std::optional<nlohmann::json>> callbacks_;
};
